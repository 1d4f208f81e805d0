# Planted figures for the judging half of scripts/real-sockets: live
# figures drawn here from the law they should follow (not from the judge's
# own formulas), and copies with one fault each, which the judge must call
# a disagreement.  Writes DIR/CASE-{live,sim,sim-next,sim-cuts}.json and
# prints the cases, one "NAME WANT" a line (WANT 0: agree, 1: disagree).
use strict;
use warnings;
use JSON::PP;

my $dir = shift @ARGV or die "usage: real-sockets-planted.pl DIR\n";
srand(7);
my ($p, $M, $I) = (0.5, 2, 1000);

# A cut detected j intervals after the last hello taken, j = 0 .. M-1 with
# weights p^j, at a uniform phase u: the timeout comes (M - j) I - u later.
sub latency {
    my $j = 0;
    $j++ while $j < $M - 1 && rand() < $p / (1 + $p);    # M = 2: P(j = 1) = p / (1 + p)
    return int(($M - $j) * $I - rand($I));
}
my @lat = sort { $a <=> $b } map { latency() } 1 .. 600;
my %good = (
    live => { windows => 4000, timeouts => 1000, peer_hellos => 8000, ends => 32, cuts => 800, latency_ms => \@lat },
    sim => { false_timeouts => { expected_rate => 0.5, measured_rate => 0.4994, ci99_low => 0.4971, ci99_high => 0.5017 },
             timeouts => { windows => 390000 } },
    'sim-next' => { false_timeouts => { expected_rate => 0.25, measured_rate => 0.2500, ci99_low => 0.2479, ci99_high => 0.2520 },
                    timeouts => { windows => 390000 } },
    'sim-cuts' => { detection_latency_ms => { count => 9568, min => 1, median => 1250, max => 2001 } },
);
sub with {    # a copy of the good figures with one change
    my ($file, $change) = @_;
    my %c = map { ($_ => decode_json(encode_json($good{$_}))) } keys %good;
    $change->($c{$file});
    return \%c;
}
my @cases = (
    [ agree => 0, \%good ],
    [ 'timeouts-at-the-other-tie-rule' => 1, with(live => sub { $_[0]{timeouts} = 2000 }) ],
    [ 'loss-not-as-set' => 1, with(live => sub { $_[0]{peer_hellos} = 6667 }) ],
    [ 'latency-300-ms-late' => 1, with(live => sub { $_ += 300 for @{ $_[0]{latency_ms} } }) ],
    [ 'latency-always-a-full-interval' => 1, with(live => sub { $_[0]{latency_ms} = [ map { $_ < 1000 ? $_ + 1000 : $_ } @lat ] }) ],
    [ 'simulator-median-off' => 1, with('sim-cuts' => sub { $_[0]{detection_latency_ms}{median} = 1400 }) ],
    [ 'simulator-next-rate-off' => 1, with('sim-next' => sub { @{ $_[0]{false_timeouts} }{qw(measured_rate ci99_low ci99_high)} = (0.30, 0.298, 0.302) }) ],
    [ 'simulator-same-rule-rate-off' => 1, with(sim => sub { $_[0]{false_timeouts}{expected_rate} = 0.25 }) ],
    [ 'no-cut-detected' => 1, with(live => sub { $_[0]{latency_ms} = [] }) ],
);
for my $c (@cases) {
    my ($name, $want, $files) = @$c;
    for my $f (keys %$files) {
        open(my $h, '>', "$dir/$name-$f.json") or die "cannot write $dir/$name-$f.json\n";
        print $h encode_json($files->{$f}), "\n";
    }
    print "$name $want\n";
}
