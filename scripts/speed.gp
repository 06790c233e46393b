# Draws docs/speed.svg from the figures that scripts/bench.sh extracts, at
# the width the README is shown at (880 px), in three parts:
#   - what one command costs from receipt to answer (Road), by the line's
#     length, and what the report path costs (Reports) beside its floor:
#     bars in µs;
#   - each function's cost against the line's length (log-log, ns) beside
#     its floor (dashed, open marks), in three groups: recognising a
#     command, reading its parameters, building the answer;
#   - each function as a multiple of its floor, on short lines and long.
# Variables: sized (lines "function length ns floor-ns", the floor NaN
# where there is none), fixed (lines "benchmark ns floor-ns" of the
# benchmarks without a length) and machine (a label).
set encoding utf8
width = 880.
height = 985.
set terminal svg size width,height font "sans-serif,13" background "white" enhanced
set datafile missing "NaN"

# Positions in pixels from the top left corner.
sx(x) = x / width
sy(y) = 1 - y / height
panel(left, right, top, bottom) = sprintf( \
  "set lmargin at screen %g; set rmargin at screen %g; set tmargin at screen %g; set bmargin at screen %g", \
  sx(left), sx(right), sy(top), sy(bottom))
heading(text, x, y) = sprintf("set label \"{/:Bold %s}\" at screen %g,%g left font ',14' enhanced", text, sx(x), sy(y))
subheading(text, x, y) = sprintf("set label \"%s\" at screen %g,%g left textcolor rgb '#444444' noenhanced", \
  text, sx(x), sy(y))
# A key entry drawn by hand: a mark (a point type, or a bar for 0) at x,
# and its text beside it, both centred on y.
key_entry(text, mark, colour, x, y) = (mark == 0 ? \
  sprintf("set object rectangle from screen %g,%g to screen %g,%g fc rgb '%s' fs solid noborder front; ", \
    sx(x), sy(y - 6), sx(x + 16), sy(y + 5), colour) . \
  sprintf("set label \"%s\" at screen %g,%g left noenhanced", text, sx(x + 22), sy(y)) : \
  sprintf("set label \"\" at screen %g,%g point pt %d ps 0.8 lc rgb '%s'; ", sx(x + 6), sy(y), mark, colour) . \
  sprintf("set label \"%s\" at screen %g,%g left noenhanced", text, sx(x + 16), sy(y)))
# A panel's heading and the line under it, 18 px lower.
headings(title, note, x, y) = heading(title, x, y) . "; " . subheading(note, x, y + 18)

microseconds(ns) = sprintf(ns < 1000 ? " %.2f" : " %.1f", ns / 1000)
library_colour = "#0072B2"
floor_colour = "#9DC3E6"
# One colour for each function of a group, the same for its floor.
colour(i) = word("#0072B2 #D55E00 #009E73 #CC79A7 #E69F00 #56B4E9 #444444", i)

# The bars' ranges, before any range is set (stats keeps to the ranges).
road_row(n) = n == 16 ? 1 : n == 64 ? 2 : n == 4100 ? 3 : n == 16400 ? 4 : NaN
report_row(name) = name eq "Reports_level0_dropped" ? 1 : name eq "Reports_level0" ? 2 : \
  name eq "Reports_level2" ? 3 : name eq "Reports_level2_file" ? 4 : name eq "Reports_level2_terminal" ? 5 : NaN
stats sized using (strcol(1) eq "Road" ? $3 / 1000 : NaN) name "road" nooutput
stats fixed using (report_row(strcol(1)) > 0 ? $2 / 1000 : NaN) name "reports" nooutput

set multiplot
set label "{/:Bold vostrel: what each call costs}" at screen sx(16), sy(24) left font ",16" enhanced
set label "on " . machine at screen sx(16), sy(44) left textcolor rgb "#444444" noenhanced

# ---- One command and the report path: bars in µs ---------------------------
set style fill solid 1.0 noborder
set border 3
set tics nomirror out scale 0.5 noenhanced
set key noenhanced
set grid xtics lc rgb "#DDDDDD" lw 1
set yrange [4.6:0.4]
set xtics auto
set format x "%g"
unset key

eval headings("One command, from receipt to answer", "the nine calls that take a line apart and answer it", 16, 80)
eval panel(90, 410, 110, 240)
set ytics ("16 B line" 1, "64 B" 2, "4 KiB" 3, "16 KiB" 4)
set xrange [0:road_max * 1.3]
set xlabel "µs per line" offset 0,0.3
plot sized using (0):(road_row($2)):(0):(strcol(1) eq "Road" ? $3 / 1000 : NaN):(road_row($2) - 0.32):(road_row($2) + 0.32) \
       with boxxyerror fc rgb library_colour, \
     sized using (strcol(1) eq "Road" ? $3 / 1000 : NaN):(road_row($2)):(microseconds($3) . " µs") with labels left
unset label

# Each row the library's bar above its floor's.
eval headings("The report path", "three error reports of a rejected text; level 2 adds the UART", 456, 80)
eval panel(600, 864, 110, 240)
set yrange [5.6:0.4]
set ytics ("level 0, dropped" 1, "level 0" 2, "level 2, /dev/null" 3, "level 2, file" 4, "level 2, terminal" 5)
set xrange [0:reports_max * 1.25]
set xlabel "µs for the three reports"
eval key_entry("vostrel", 0, library_colour, 700, 76)
eval key_entry("its floor", 0, floor_colour, 786, 76)
plot fixed using (0):(report_row(strcol(1)) - 0.19):(0):($2 / 1000):(report_row(strcol(1)) - 0.38):(report_row(strcol(1))) \
       with boxxyerror fc rgb library_colour, \
     fixed using (0):(report_row(strcol(1)) + 0.19):(0):($3 / 1000):(report_row(strcol(1))):(report_row(strcol(1)) + 0.38) \
       with boxxyerror fc rgb floor_colour, \
     fixed using ($2 / 1000):(report_row(strcol(1)) - 0.19):(microseconds($2)) with labels left font ",12", \
     fixed using ($3 / 1000):(report_row(strcol(1)) + 0.19):(microseconds($3)) with labels left font ",12" \
       textcolor rgb "#555555"
unset label
unset object
unset xlabel

# ---- Each function against the line's length -------------------------------
set logscale xy
set grid xtics ytics lc rgb "#DDDDDD" lw 1
set xtics ("8 B" 8, "16 B" 16, "64 B" 64, "4 KiB" 4096, "16 KiB" 16384)
set ytics ("1 ns" 1, "2" 2, "5" 5, "10 ns" 10, "20" 20, "50" 50, "100 ns" 100, "200" 200, "500" 500, \
  "1 µs" 1000, "2 µs" 2000, "5 µs" 5000)

in_group(group, name) = strstrt(" " . group . " ", " " . name . " ") > 0

# A group's functions (solid, filled marks) and their floors (dashed,
# open), in a panel at left..right and top..bottom, its key below it.
group_plot(group, left, right, top, bottom) = panel(left, right, top, bottom) . sprintf(\
  "; set key at screen %g,%g left top vertical maxrows 4 reverse Left samplen 2.5 spacing 1.1 noautotitle; " . \
  "set xrange [*:*]; set yrange [*:*]; " . \
  "stats sized using (in_group('%s', strcol(1)) ? $3 : NaN) name 'f' nooutput; " . \
  "stats sized using (in_group('%s', strcol(1)) ? $4 : NaN) name 'g' nooutput; " . \
  "set xrange [6.5:22000]; " . \
  "set yrange [(f_min < g_min ? f_min : g_min) / 1.4 : (f_max > g_max ? f_max : g_max) * 1.4]; " . \
  "plot for [i = 1:words('%s')] sized using (strcol(1) eq word('%s', i) ? $2 : NaN):3 " . \
  "with linespoints lw 2 pt 7 ps 0.7 lc rgb colour(i) title word('%s', i), " . \
  "for [i = 1:words('%s')] sized using (strcol(1) eq word('%s', i) ? $2 : NaN):4 " . \
  "with linespoints lw 1.5 dt (5, 4) pt 6 ps 0.7 lc rgb colour(i) notitle; unset label", \
  sx(left - 40), sy(bottom + 34), group, group, group, group, group, group, group)

eval headings("Recognising a command", "ns per call by line length; dashed, open: its floor", 16, 316)
eval group_plot("CheckCommandValidate CheckCommandValidate_worst GetCommand GetCommand_short", 60, 418, 346, 516)
eval headings("Reading its parameters", "GetRawParam takes at most 3583 B; _dropped: reports dropped", 456, 316)
eval group_plot("GetParameter GetParam GetParam_dropped GetParam_field1 GetParam_worst GetRawParam GetRawParam_dropped", \
  500, 864, 346, 516)
eval headings("Building the answer", "the floors: the lengths, a malloc, the copies", 16, 656)
eval group_plot("MakeResponse AddIndex", 60, 418, 686, 826)

# ---- Each function as a multiple of its floor ------------------------------
functions = "CheckCommandValidate CheckCommandValidate_worst GetCommand GetCommand_short GetParameter GetParam " . \
  "GetParam_dropped GetParam_field1 GetParam_worst GetRawParam GetRawParam_dropped GetAttr MakeResponse AddIndex " . \
  "Reports_level0_dropped"
row_of(name, i) = i > words(functions) ? NaN : word(functions, i) eq name ? i : row_of(name, i + 1)
ratio(ns, floor) = ns / floor
set xrange [*:*]
set yrange [*:*]
stats sized using (in_group(functions, strcol(1)) ? ratio($3, $4) : NaN) name "ratio" nooutput
set logscale x
unset logscale y
set xrange [(ratio_min < 0.8 ? ratio_min : 0.8) / 1.25 : (ratio_max > 3 ? ratio_max : 3) * 1.2]
set xtics ("0.2x" 0.2, "0.5x" 0.5, "1x" 1, "2x" 2, "3x" 3)
set ytics ()
do for [i = 1:words(functions)] { set ytics add (word(functions, i) i) }
set yrange [words(functions) + 0.6:0.4]
set grid xtics noytics
eval headings("Times its floor", "the call's ns over its floor's ns", 456, 656)
eval panel(670, 864, 686, 926)
set arrow from 1, graph 0 to 1, graph 1 nohead lc rgb "#888888" lw 1.5 back
eval key_entry("up to 64 B", 7, colour(1), 480, 968)
eval key_entry("4 KiB and longer", 5, colour(2), 600, 968)
eval key_entry("no line", 9, "#444444", 760, 968)
unset key
plot sized using (ratio($3, $4)):($2 <= 64 ? row_of(strcol(1), 1) : NaN) \
       with points pt 7 ps 0.8 lc rgb colour(1), \
     sized using (ratio($3, $4)):($2 > 64 ? row_of(strcol(1), 1) : NaN) \
       with points pt 5 ps 0.8 lc rgb colour(2), \
     fixed using (ratio($2, $3)):(row_of(strcol(1), 1)) with points pt 9 ps 0.9 lc rgb "#444444"
unset multiplot
