/*
 * Collects what happened on each link of a run and renders it as one HTML page that carries its
 * own data and drawing script. feed sorts events into state changes and marks per lane, violation
 * gathers the oracle breaks of the whole run, and html turns both into JSON and fills it into the
 * template. Entries keep the order they arrive in, and the page draws a state as lasting until the
 * next entry of its side, so events must be fed in time order. html changes nothing and can be
 * called again after more events.
 */
#include "sim/timeline.h"

#include <fmt/format.h>

namespace varize::sim {
namespace {

// The marks, as the page's legend names them.
enum Mark { lost, cut, restored, timeout, srp_start, srp_answer, path_move, mark_kinds };
// Indexed by Mark, as is markColor in the page's script, so the three lists must keep one order:
// timeout is 3 and takes the fourth name and the fourth colour. html reads one name per kind up to
// mark_kinds, so a new kind without a name here would read past the array. The script also draws
// kind 0 taller than the rest, so lost must stay first.
const char *const kMarkNames[] = {"hello lost",  "cut",        "restored", "timeout",
                                  "SRP request", "SRP answer", "path move"};

// The page: data in a script tag, drawn by the page itself as SVG.  The
// lanes are <g class="lane"> elements, one per link.
constexpr const char *kPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>@TITLE@</title>
<style>
body { font: 12px sans-serif; margin: 8px; background: #fff; color: #222; }
#bar { position: sticky; top: 0; background: #fff; padding: 4px 0; z-index: 1; }
button { font: inherit; }
.legend span { display: inline-block; margin-right: 12px; }
.sw { display: inline-block; width: 10px; height: 10px; vertical-align: middle; margin-right: 3px; }
svg text { font: 10px sans-serif; fill: #333; }
</style></head><body>
<div id="bar"><b>@TITLE@</b>
 <button id="in">zoom in</button> <button id="out">zoom out</button>
 <button id="left">&larr;</button> <button id="right">&rarr;</button>
 <button id="all">whole run</button> <span id="span"></span>
 <div class="legend" id="legend"></div></div>
<svg id="tl" xmlns="http://www.w3.org/2000/svg"></svg>
<script id="data" type="application/json">@DATA@</script>
<script>
"use strict";
const D = JSON.parse(document.getElementById("data").textContent);
const stateColor = ["#ddd", "#bbb", "#f0c060", "#90c0f0", "#5cb85c"];
const stateName = ["NONE", "INIT", "TX_ONLY", "RX_ONLY", "CONNECTED"];
const markColor = ["#d9534f", "#000", "#777", "#8e44ad", "#1f77b4", "#17becf", "#e377c2"];
const NS = "http://www.w3.org/2000/svg";
const laneH = 16, left = 56, width = Math.max(600, window.innerWidth - 40);
let t0 = 0, t1 = Math.max(1, D.end);
function el(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.appendChild(e);
  return e;
}
function x(t) { return left + (t - t0) / (t1 - t0) * (width - left - 4); }
function legend() {
  const l = document.getElementById("legend");
  let h = "";
  stateName.forEach((n, i) => { if (i) h += `<span><i class="sw" style="background:${stateColor[i]}"></i>${n}</span>`; });
  D.marks.forEach((n, i) => { h += `<span><i class="sw" style="background:${markColor[i]}"></i>${n}</span>`; });
  h += `<span><i class="sw" style="background:red"></i>oracle break</span>`;
  l.innerHTML = h;
}
function draw() {
  const svg = document.getElementById("tl");
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  const h = 20 + D.lanes.length * laneH;
  svg.setAttribute("width", width);
  svg.setAttribute("height", h);
  for (let k = 0; k < 10; ++k) {
    const t = t0 + (t1 - t0) * k / 10;
    el("line", {x1: x(t), x2: x(t), y1: 12, y2: h, stroke: "#eee"}, svg);
    el("text", {x: x(t) + 2, y: 10}, svg).textContent = (t / 1000).toFixed(t1 - t0 < 10000 ? 2 : 0) + " s";
  }
  D.lanes.forEach((lane, i) => {
    const g = el("g", {class: "lane", transform: `translate(0,${16 + i * laneH})`}, svg);
    el("text", {x: 2, y: 11}, g).textContent = "link " + (i + 1);
    for (let side = 0; side < 2; ++side) {
      const s = lane.state[side];
      for (let k = 0; k < s.length; ++k) {
        const a = Math.max(s[k][0], t0), b = Math.min(k + 1 < s.length ? s[k + 1][0] : D.end, t1);
        if (b <= a) continue;
        el("rect", {x: x(a), y: 1 + side * 7, width: Math.max(0.5, x(b) - x(a)), height: 6,
                    fill: stateColor[s[k][1]] || "#ddd"}, g);
      }
    }
    for (const [t, m] of lane.marks) {
      if (t < t0 || t > t1) continue;
      el("rect", {x: x(t) - 0.5, y: m === 0 ? 0 : 2, width: 1.5, height: m === 0 ? 14 : 10,
                  fill: markColor[m]}, g).appendChild(document.createElementNS(NS, "title")).textContent =
        `${D.marks[m]} at ${t} ms`;
    }
  });
  for (const b of D.breaks) {
    if (b.t < t0 || b.t > t1) continue;
    const l = el("line", {x1: x(b.t), x2: x(b.t), y1: 12, y2: h, stroke: "red", "stroke-width": 2}, svg);
    el("title", {}, l).textContent = `oracle ${b.oracle} broken at ${b.t} ms: ${b.what}`;
  }
  document.getElementById("span").textContent = `${(t0 / 1000).toFixed(1)} - ${(t1 / 1000).toFixed(1)} s`;
}
function zoom(f, at) {
  const c = at === undefined ? (t0 + t1) / 2 : at, w = Math.max(20, (t1 - t0) * f);
  t0 = Math.max(0, c - w / 2); t1 = Math.min(D.end, t0 + w); t0 = Math.max(0, t1 - w);
  draw();
}
function pan(f) { const w = t1 - t0; t0 = Math.max(0, Math.min(D.end - w, t0 + w * f)); t1 = t0 + w; draw(); }
document.getElementById("in").onclick = () => zoom(0.5);
document.getElementById("out").onclick = () => zoom(2);
document.getElementById("left").onclick = () => pan(-0.5);
document.getElementById("right").onclick = () => pan(0.5);
document.getElementById("all").onclick = () => { t0 = 0; t1 = D.end; draw(); };
document.getElementById("tl").addEventListener("wheel", e => {
  e.preventDefault();
  zoom(e.deltaY < 0 ? 0.8 : 1.25, t0 + (e.offsetX - left) / (width - left - 4) * (t1 - t0));
}, {passive: false});
legend();
draw();
</script></body></html>
)PAGE";

// Works on its own copy of s. The pattern must not be empty: an empty one is found at each
// position and the loop would never end.
std::string replace_all(std::string s, const std::string &what, const std::string &with) {
    // The search goes on behind the text just put in, so a replacement that contains the pattern
    // is not replaced again.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Goes character by character, so the & of an entity it has just written is not escaped a second
// time: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
std::string html_escape(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

}  // namespace

// no counts from 0, while the page labels the lane no + 1; a number beyond the lanes is ignored.
// side must be 0 or 1, since it indexes the lane's pair of state lists directly. Event kinds not
// named below leave no trace.
void Timeline::feed(const Event &ev, size_t no, int side) {
    if (no >= lanes_.size()) return;
    Lane &l = lanes_[no];
    // Marks of both sides go into one list, so the picture does not tell which end a timeout or a
    // cut came from.
    auto mark = [&](Mark m) { l.marks.push_back({ev.t, int(m)}); };
    if (auto *s = std::get_if<ev::State>(&ev.body)) {
        l.state[side].push_back({ev.t, s->state});
    } else if (auto *d = std::get_if<ev::Dropped>(&ev.body)) {
        // A drop for another cause gets no mark; only loss counts as a lost hello.
        if (d->cause == drop_loss) mark(lost);
    } else if (auto *c = std::get_if<ev::Cut>(&ev.body)) {
        // One event kind reports both changes: dark set is the start of the cut, dark clear its
        // end.
        mark(c->dark ? cut : restored);
    } else if (std::holds_alternative<ev::Timeout>(ev.body)) {
        mark(timeout);
    } else if (std::holds_alternative<ev::SrpStart>(ev.body)) {
        mark(srp_start);
    } else if (std::holds_alternative<ev::SrpAnswer>(ev.body)) {
        mark(srp_answer);
    } else if (std::holds_alternative<ev::PathRelease>(ev.body)) {
        mark(path_move);
    }
}

// Breaks belong to the run, not to a lane: the page draws them as lines across all links. The keys
// t, oracle and what are read by name in its script.
void Timeline::violation(uint64_t t, int oracle, const std::string &what) {
    breaks_.push_back(Json{{"t", t}, {"oracle", oracle}, {"what", what}});
}

std::string Timeline::html(const std::string &title, uint64_t end_ms) const {
    Json lanes = Json::array();
    for (const Lane &l : lanes_) {
        // A lane gets two state lists even when a side had no event, because the script walks both
        // sides without looking whether they exist.
        Json st = Json::array();
        for (const auto &side : l.state) {
            Json s = Json::array();
            // Each entry becomes a small array such as [1500,4], time first; the script reads the
            // parts by position.
            for (auto [t, v] : side) s.push_back(Json::array({t, v}));
            st.push_back(s);
        }
        Json m = Json::array();
        for (auto [t, k] : l.marks) m.push_back(Json::array({t, k}));
        lanes.push_back(Json{{"state", st}, {"marks", m}});
    }
    Json names = Json::array();
    for (int k = 0; k < mark_kinds; ++k) names.push_back(kMarkNames[k]);
    // end closes the last state of each side, which has no following entry to end it, and bounds
    // zooming and panning.
    Json data{{"end", end_ms}, {"marks", names}, {"lanes", lanes}, {"breaks", breaks_}};
    // "</" may not appear inside a script element.
    std::string json = replace_all(data.dump(), "</", "<\\/");
    // The data goes in last, so a break's text that happens to hold "@TITLE@" is left as it is.
    // The title stands twice in the template, in the head and in the bar, and both are filled.
    std::string page = replace_all(kPage, "@TITLE@", html_escape(title));
    // The backslash put in above is a valid JSON escape for the slash, so JSON.parse gives back
    // the original text.
    return replace_all(page, "@DATA@", json);
}

}  // namespace varize::sim
