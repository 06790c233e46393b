# Draws docs/speed.svg from the data that scripts/bench.sh extracts: one
# panel per function, its cost against the line's length on log-log axes,
# beside its floor and, when there is one, the library it is compared with.
# Variables: data (the data file), machine (a label), before (the revision
# compared with, or empty).
set terminal svg size 1500,640 dynamic font "sans,11" background "white"
set multiplot layout 2,5 title "vostrel: ns per call against the line's length (bytes), on " . machine
set logscale xy
set grid
set key top left
set xtics ("16" 16, "64" 64, "4K" 4096, "16K" 16384)
set xrange [10:30000]
set format y "%g"
functions = "CheckCommandValidate CheckCommandValidate_worst GetCommand GetParameter GetParam GetParam_worst GetRawParam MakeResponse AddIndex"
do for [name in functions] {
  set title name noenhanced
  if (before eq "") {
    plot data using (strcol(1) eq name ? $2 : NaN):3 with linespoints lw 2 pt 7 title "function", \
         data using (strcol(1) eq name ? $2 : NaN):4 with linespoints lw 2 dt 2 pt 6 title "floor"
  } else {
    plot data using (strcol(1) eq name ? $2 : NaN):3 with linespoints lw 2 pt 7 title "now", \
         data using (strcol(1) eq name ? $2 : NaN):5 with linespoints lw 1 pt 4 title "before", \
         data using (strcol(1) eq name ? $2 : NaN):4 with linespoints lw 2 dt 2 pt 6 title "floor"
  }
}
# The road of one line has no single floor.
set title "Road: a line from receipt to answer"
if (before eq "") {
  plot data using (strcol(1) eq "Road" ? $2 : NaN):3 with linespoints lw 2 pt 7 title "road"
} else {
  plot data using (strcol(1) eq "Road" ? $2 : NaN):3 with linespoints lw 2 pt 7 title "now", \
       data using (strcol(1) eq "Road" ? $2 : NaN):5 with linespoints lw 1 pt 4 title "before"
}
unset multiplot
