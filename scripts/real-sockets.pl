# The measuring half of scripts/real-sockets.
#   live:  drives the running hosts (counters through `varize ctl`, cuts
#          through nftables) and prints what it measured as JSON;
#   judge: sets that beside the simulator's reports and the analytic
#          figures, prints the table and ends with 1 on a disagreement.
use strict;
use warnings;
use Getopt::Long;
use JSON::PP;
use List::Util qw(max min sum);
use Time::HiRes qw(time sleep);
use Time::Local qw(timegm);

my %o = (level => 99.9);
my $mode = shift @ARGV // '';
GetOptions(\%o, 'work=s', 'varize=s', 'tag=s', 'hosts=s', 'sats=i', 'per=i', 'interval=i',
  'multiplier=i', 'seconds=i', 'cut-seconds=i', 'live=s', 'sim=s', 'sim-next=s', 'sim-cuts=s',
  'loss=f', 'level=f', 'json-out=s') or die "real-sockets.pl: bad options\n";

# ------------------------------------------------------------ the live run
sub interfaces {
    my ($host) = @_;
    my $out = qx("$o{varize}" ctl --socket "$o{work}/$host.sock" show interfaces --json);
    die "ctl of $host failed\n" if $? != 0;
    return { map { ($_->{name} => $_) } @{ decode_json($out)->{interfaces} } };
}
sub snapshot { return { map { ($_ => interfaces($_)) } split ' ', $o{hosts} } }

# Link j: [host, device] of its parent end and its satellite end.
sub ends_of {
    my ($j) = @_;
    my $s = int($j / $o{per});
    return (["parent", "vzr${j}p", "$o{tag}-p"], ["sat$s", "vzr${j}s", "$o{tag}-s$s"]);
}
sub links { return 0 .. $o{sats} * $o{per} - 1 }

sub wait_heard {
    my $end = time + 60;
    while (time < $end) {
        my $snap = snapshot();
        my $quiet = grep { $_->{rx_packets} == 0 } map { values %$_ } values %$snap;
        return if !$quiet;
        sleep 0.5;
    }
    die "some link ends heard nothing in 60 s\n";
}

# Loss only: per link end, hellos taken (each opens a dead-timer window),
# timeouts, and the hellos its peer sent.
sub loss_phase {
    my $a = snapshot();
    sleep $o{seconds};
    my $b = snapshot();
    my %r = (windows => 0, timeouts => 0, peer_hellos => 0, ends => 0);
    for my $j (links()) {
        my @e = ends_of($j);
        for my $k (0, 1) {
            my ($me, $peer) = ($e[$k], $e[1 - $k]);
            my $d = sub { my ($x, $key) = @_; $b->{ $x->[0] }{ $x->[1] }{$key} - $a->{ $x->[0] }{ $x->[1] }{$key} };
            $r{windows} += $d->($me, 'rx_packets');
            $r{timeouts} += $d->($me, 'timeouts');
            $r{peer_hellos} += $d->($peer, 'tx_packets');
            $r{ends}++;
        }
    }
    return \%r;
}

# set_cut END ADD: the end's device into or out of its namespace's cut set;
# the time is the middle of the call.
sub set_cut {
    my ($end, $add) = @_;
    my $t0 = time;
    system('ip', 'netns', 'exec', $end->[2], 'nft', $add ? 'add' : 'delete', 'element', 'inet', 'vzr', 'cut',
        "{ \"$end->[1]\" }") == 0 or die "nft failed on $end->[1]\n";
    return ($t0 + time) / 2;
}

# Cuts: each link up for more than M + 1 hello intervals (so the hellos
# before a cut all had their chance) and cut for its dead interval and
# 1.5 s more, at phases drawn at random.
sub cut_phase {
    my ($I, $M) = ($o{interval} / 1000, $o{multiplier});
    my %next = map { ($_ => time + rand(2 * $I)) } links();
    my %down;
    my @cuts;
    my $end = time + $o{'cut-seconds'};
    while (1) {
        my ($j) = sort { $next{$a} <=> $next{$b} } keys %next;
        last if !defined $j || (!$down{$j} && $next{$j} > $end);
        my $wait = $next{$j} - time;
        sleep $wait if $wait > 0;
        my @e = ends_of($j);
        if ($down{$j}) {
            my $t = time;
            set_cut($_, 0) for @e;
            $_->{restored} = $t for @{ delete $down{$j} };
            $next{$j} = time + ($M + 1) * $I + 0.5 + rand($I);
        } else {
            $down{$j} = [ map { { host => $_->[0], dev => $_->[1], cut => set_cut($_, 1) } } @e ];
            push @cuts, @{ $down{$j} };
            $next{$j} = time + $M * $I + 1.5;
        }
        delete $next{$j} if !$down{$j} && $next{$j} > $end;
    }
    return \@cuts;
}

# Timeouts from the logs: host => device => [times].
sub timeouts_logged {
    my %t;
    for my $host (split ' ', $o{hosts}) {
        open(my $f, '<', "$o{work}/$host.log") or die "no log of $host\n";
        while (<$f>) {
            next if !/^(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)\.(\d{3}) (\S+): timeout: peer/;
            push @{ $t{$host}{$8} }, timegm($6, $5, $4, $3, $2 - 1, $1) + $7 / 1000;
        }
    }
    return \%t;
}

sub latencies {
    my ($cuts) = @_;
    my $logged = timeouts_logged();
    my @ms;
    for my $c (@$cuts) {
        next if !$c->{restored};
        my ($first) = grep { $_ >= $c->{cut} - 0.0005 && $_ <= $c->{restored} } @{ $logged->{ $c->{host} }{ $c->{dev} } // [] };
        push @ms, int(($first - $c->{cut}) * 1000 + 0.5) if defined $first;
    }
    return [ sort { $a <=> $b } @ms ];
}

sub live {
    wait_heard();
    my $loss = loss_phase();
    my $cuts = cut_phase();
    sleep 0.3;    # the last lines reach the logs
    print encode_json({ %$loss, cuts => scalar(@$cuts), latency_ms => latencies($cuts) }), "\n";
}

# ------------------------------------------------------------- statistics
# Two-sided levels: the normal quantile and the Kolmogorov-Smirnov bound
# (times 1/sqrt(n)).
my %LEVELS = (99 => [ 2.5758293, 1.628 ], 99.9 => [ 3.2905267, 1.949 ]);
die "real-sockets.pl: --level is 99 or 99.9\n" if !$LEVELS{ $o{level} };
my ($Z, $KS) = @{ $LEVELS{ $o{level} } };
my $TAIL = (1 - $o{level} / 100) / 2;
my $PCT = "$o{level} %%";    # for formats
sub wilson {
    my ($k, $n) = @_;
    return (0, 1) if !$n;
    my ($ph, $z2) = ($k / $n, $Z * $Z);
    my $c = ($ph + $z2 / (2 * $n)) / (1 + $z2 / $n);
    my $h = $Z * sqrt($ph * (1 - $ph) / $n + $z2 / (4 * $n * $n)) / (1 + $z2 / $n);
    return (max(0, $c - $h), min(1, $c + $h));
}

# The interval for the median of n sorted samples: from the k-th to the
# (n+1-k)-th, k the largest with P(Bin(n, 1/2) < k) <= the tail (exact
# binomial), which covers the median with at least the level's chance.
sub median_ranks {
    my ($n) = @_;
    my ($cum, $k, $lp) = (0, 0, -$n * log(2));
    while ($k < $n) {
        my $next = $cum + exp($lp);
        last if $next > $TAIL;
        $cum = $next;
        $lp += log(($n - $k) / ($k + 1));
        $k++;
    }
    return ($k - 1, $n - $k);    # 0-based
}

# Detection latency with hellos every I ms, each lost with chance p: the
# last hello taken before the cut is j = 0 .. M-1 intervals before the
# last one sent (weights p^j; at j >= M the link had timed out already),
# and the cut falls at a uniform phase u after that send, so the timeout
# comes (M - j) I - u after the cut: uniform on [(M-j-1) I, (M-j) I].
sub latency_cdf {
    my ($x, $p, $M, $I) = @_;
    my @w = map { $p**$_ } 0 .. $M - 1;
    my $tot = sum(@w);
    my $F = 0;
    for my $k (0 .. $M - 1) {    # segment [k I, (k+1) I] has weight w[M-1-k]
        my $part = ($x - $k * $I) / $I;
        $part = max(0, min(1, $part));
        $F += $w[ $M - 1 - $k ] / $tot * $part;
    }
    return $F;
}
sub latency_median {
    my ($lo, $hi) = (0, $o{multiplier} * $o{interval});
    for (1 .. 60) {
        my $mid = ($lo + $hi) / 2;
        (latency_cdf($mid, $o{loss} / 100, $o{multiplier}, $o{interval}) < 0.5 ? $lo : $hi) = $mid;
    }
    return ($lo + $hi) / 2;
}
# Kolmogorov-Smirnov distance of the sorted samples from the analytic law.
sub ks {
    my ($xs) = @_;
    my $n = @$xs;
    my $d = 0;
    for my $i (0 .. $n - 1) {
        my $F = latency_cdf($xs->[$i], $o{loss} / 100, $o{multiplier}, $o{interval});
        $d = max($d, abs($F - $i / $n), abs(($i + 1) / $n - $F));
    }
    return $d;
}

# ------------------------------------------------------------------- judge
my @bad;
sub check { my ($ok, $what) = @_; printf "   %s: %s\n", $ok ? 'ok' : 'DISAGREE', $what; push @bad, $what if !$ok }
sub read_json { open(my $f, '<', $_[0]) or die "cannot read $_[0]\n"; local $/; return decode_json(<$f> // 'null') }
sub overlap { my ($a, $b) = @_; return $a->[0] <= $b->[1] && $b->[0] <= $a->[1] }
sub iv { sprintf '%.4f - %.4f', @{ $_[0] } }

sub judge_rates {
    my ($L, $sim, $next) = @_;
    my ($p, $M) = ($o{loss} / 100, $o{multiplier});
    my $live = [ wilson($L->{timeouts}, $L->{windows}) ];
    my $rate = $L->{windows} ? $L->{timeouts} / $L->{windows} : 0;
    # The two ends of a link are read apart, so each end's count of hellos
    # sent and taken may be one apart beyond chance.
    my $skew = $L->{ends} / max(1, $L->{peer_hellos});
    my $lossiv = [ wilson($L->{peer_hellos} - $L->{windows}, $L->{peer_hellos}) ];
    $lossiv = [ max(0, $lossiv->[0] - $skew), min(1, $lossiv->[1] + $skew) ];
    printf "   loss measured %.4f ($PCT: %s) of %d hellos, set %.2f\n",
        1 - $L->{windows} / max(1, $L->{peer_hellos}), iv($lossiv), $L->{peer_hellos}, $p;
    check($lossiv->[0] <= $p && $p <= $lossiv->[1], "nftables loses the share of hellos it was set to");
    printf "   false timeouts: %d in %d windows at %d link ends: %.4f per window ($PCT: %s)\n",
        $L->{timeouts}, $L->{windows}, $L->{ends}, $rate, iv($live);
    my $per = [ wilson($L->{timeouts}, $L->{peer_hellos}) ];
    printf "   per hello interval: %.4f ($PCT: %s); analytic (1-p) p^M = %.4f\n",
        $L->{timeouts} / max(1, $L->{peer_hellos}), iv($per), (1 - $p) * $p**$M;
    my $a = $p**$M;
    check($live->[0] <= $a && $a <= $live->[1], sprintf('analytic p^M = %.4f (a hello on the deadline is taken)', $a));
    check($per->[0] <= (1 - $p) * $p**$M && (1 - $p) * $p**$M <= $per->[1], 'analytic rate per hello interval');
    my $other = $p**($M - 1);
    printf "   the other tie rule, p^(M-1) = %.4f, is %s\n", $other,
        ($live->[0] <= $other && $other <= $live->[1]) ? 'not excluded' : 'excluded';
    judge_sim($live, $sim, $next, $a);
}

# The simulator at the same timing; where its tie rule differs (its own
# analytic rate is not p^M), at the multiplier that means M lost hellos in
# its rule, too.
sub judge_sim {
    my ($live, $sim, $next, $a) = @_;
    my $M = $o{multiplier};
    if (!$sim->{false_timeouts} && !$o{loss}) {
        return print "   the simulator gives no false-timeout rate without loss\n";
    }
    my $f = $sim->{false_timeouts} or return check(0, 'the simulator gave no false-timeout figures');
    my $s = [ $f->{ci99_low}, $f->{ci99_high} ];
    printf "   simulator, multiplier %d: %.4f (its 99 %%: %s), its analytic %.4f, %d windows\n", $M,
        $f->{measured_rate}, iv($s), $f->{expected_rate}, $sim->{timeouts}{windows};
    if (abs($f->{expected_rate} - $a) < 1e-9) {
        return check(overlap($live, $s), "the live rate agrees with the simulator's at multiplier $M");
    }
    printf "   the simulator gives a hello on the deadline to the timer: at multiplier %d it %s the live hosts\n",
        $M, overlap($live, $s) ? 'agrees with' : 'disagrees with';
    my $g = $next->{false_timeouts} or return check(0, 'the simulator gave no figures at multiplier ' . ($M + 1));
    my $n = [ $g->{ci99_low}, $g->{ci99_high} ];
    printf "   simulator, multiplier %d (M lost hellos in its rule): %.4f (its 99 %%: %s), its analytic %.4f\n",
        $M + 1, $g->{measured_rate}, iv($n), $g->{expected_rate};
    check(abs($g->{expected_rate} - $a) < 1e-9, "the simulator's rule at multiplier " . ($M + 1) . " is M lost hellos");
    check(overlap($live, $n), "the live rate agrees with the simulator's for M lost hellos");
}

sub judge_latency {
    my ($L, $cuts) = @_;
    my $xs = [ sort { $a <=> $b } @{ $L->{latency_ms} } ];
    my $n = @$xs;
    return check(0, "no cut was detected ($L->{cuts} cuts)") if $n < 20;
    my ($lo, $hi) = median_ranks($n);
    my $med = $n % 2 ? $xs->[ $n / 2 ] : ($xs->[ $n / 2 - 1 ] + $xs->[ $n / 2 ]) / 2;
    my $am = latency_median();
    my $sd = $cuts->{detection_latency_ms} // {};
    printf "   detection latency: %d of %d cut link ends, %d / %s / %d ms (min / median / max), median $PCT: %d - %d\n",
        $n, $L->{cuts}, $xs->[0], $med, $xs->[-1], $xs->[$lo], $xs->[$hi];
    printf "   simulator: %d / %d / %d ms of %d; analytic median %.0f ms\n",
        @{$sd}{qw(min median max count)}, $am;
    check($xs->[$lo] <= $am && $am <= $xs->[$hi], 'the analytic median latency within the live interval');
    check(defined $sd->{median} && $sd->{count} >= 100 && $xs->[$lo] <= $sd->{median} && $sd->{median} <= $xs->[$hi],
        "the simulator's median latency within the live interval");
    # The simulator's many samples against the analytic median: the
    # median's spread is 1 / (2 sqrt(n) f) with f the law's density there;
    # 1 ms more for the simulator's least delay.
    if ($sd->{count}) {
        my $f = (latency_cdf($am + 1, $o{loss} / 100, $o{multiplier}, $o{interval}) -
            latency_cdf($am - 1, $o{loss} / 100, $o{multiplier}, $o{interval})) / 2;
        my $half = $Z / (2 * sqrt($sd->{count}) * $f) + 1;
        check(abs($sd->{median} - $am) <= $half,
            sprintf("the simulator's median latency within %.0f ms of the analytic one", $half));
    }
    my ($d, $crit) = (ks($xs), $KS / sqrt($n));
    check($d <= $crit, sprintf("live latencies follow the analytic law (Kolmogorov-Smirnov %.3f, $PCT bound %.3f)", $d, $crit));
}

sub judge {
    my $L = read_json($o{live});
    judge_rates($L, read_json($o{sim}), read_json($o{'sim-next'}));
    judge_latency($L, read_json($o{'sim-cuts'}));
    open(my $f, '>', $o{'json-out'}) or die "cannot write $o{'json-out'}\n";
    print $f JSON::PP->new->canonical->encode({ live => $L, agrees => @bad ? JSON::PP::false : JSON::PP::true }), "\n";
    print @bad ? "real sockets: disagree\n" : "real sockets: live hosts, simulator and analytic figures agree\n";
    exit(@bad ? 1 : 0);
}

$mode eq 'live' ? live() : $mode eq 'judge' ? judge() : die "real-sockets.pl: live or judge\n";
