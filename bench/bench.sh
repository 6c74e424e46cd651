#!/usr/bin/env bash
# The whole-run benchmark behind scripts/bench: makes the inputs, sets up a
# program folder a lane, writes the plan of jobs for bench/run_whole, runs it,
# then the row kernels.
#
#   bench/bench.sh BUILD_DIR [--rounds N] [--idle-rounds N] [--pinned-rounds N]
#                  [--at-once-rounds N] [--lanes N] [--pause SECONDS | --hot-and-cold]
#                  [--no-kernels] [--no-peers] [--plain NAME=BIN_DIR]...
#
# --plain adds a job: the converter and encoder of BIN_DIR, a build that takes
# the plain way of the fast path NAME (bench/plain.sh makes them), so that the
# table's "converter / job" is what that fast path gains. --no-peers leaves
# out ImageMagick, GraphicsMagick and libvips.
#
# --rounds sets the rounds of every kind of run (one at a time, pinned, N at
# once); the others set one kind's; without them, run_whole's defaults. N, the
# lanes of the runs at once, is the processors the benchmark may use (its
# affinity mask, a cgroup v2 CPU quota), unless --lanes says otherwise.
# --pause leaves the machine idle that long before every run (run_whole): the
# runs are cold rather than hot, one right after another. --hot-and-cold runs
# the whole runs twice, hot and then cold (3 s), into whole-hot.* and
# whole-cold.*, and whole.md holds both reports.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
runner=()
pause=()
hot_and_cold=0
cold_pause=3
lanes=
kernels=1
peers=1
plain=()
while (($#)); do
    case $1 in
        --rounds | --idle-rounds | --pinned-rounds | --at-once-rounds)
            (($# >= 2)) || { echo "bench.sh: $1 needs a number" >&2; exit 2; }
            runner+=("$1" "$2"); shift 2 ;;
        --lanes) lanes=$2; shift 2 ;;
        --pause)
            [[ ${2:-} =~ ^[0-9]+(\.[0-9]+)?$ ]] ||
                { echo "bench.sh: --pause needs a number of seconds" >&2; exit 2; }
            pause=("$1" "$2"); shift 2 ;;
        --hot-and-cold) hot_and_cold=1; shift ;;
        --no-kernels) kernels=0; shift ;;
        --no-peers) peers=0; shift ;;
        --plain)
            [[ ${2:-} == ?*=?* && -x ${2#*=}/hueframe ]] ||
                { echo "bench.sh: --plain takes NAME=BIN_DIR holding hueframe" >&2; exit 2; }
            plain+=("$2"); shift 2 ;;
        *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

((hot_and_cold == 0 || ${#pause[@]} == 0)) ||
    { echo "bench.sh: --hot-and-cold sets the pause itself" >&2; exit 2; }

run_whole=$build/bench/run_whole
[ -n "$lanes" ] || lanes=$("$run_whole" --print-lanes 2>/dev/null)
[[ $lanes =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: lanes must be a count, not '$lanes'" >&2; exit 2; }

data=$build/bench-data
results=$build/bench-results
mkdir -p "$data" "$results"

# The peers are called by their packaged paths, so that nothing in front of
# them on PATH is timed instead.
djpeg=/usr/bin/djpeg
cjpeg=/usr/bin/cjpeg
magick=/usr/bin/convert
gm=/usr/bin/gm
vips=/usr/bin/vips

canvas_w=629
canvas_h=561
# grey = 0.222 R + 0.707 G + 0.071 B, as a vips recombination matrix
grey_matrix=$data/grey.mat

# name width height make_picture-arguments...
inputs=(
    "small 640 480 90"
    "medium 1920 1300 90"
    "large 3264 2448 90"
    "huge 5184 3456 95 progressive"
    "giant 12000 9000 90"
)
# At most this many counted rounds one at a time, pinned and at once, where
# an input's runs are too long for the usual count.
declare -A case_rounds=(
    [giant]="10 5 2"
)

for entry in "${inputs[@]}"; do
    read -r name w h rest <<<"$entry"
    if [ ! -s "$data/$name.jpg" ]; then
        # shellcheck disable=SC2086
        "$build/tools/make_picture" "$w" "$h" "$data/$name.jpg" $rest
    fi
done
printf '3 3\n0.222 0.707 0.071\n0.222 0.707 0.071\n0.222 0.707 0.071\n' >"$grey_matrix"

# Debian's ImageMagick policy gives its pixel cache 1 GiB of disk, less than
# the giant picture takes once the memory and the mapped room are full; a
# policy of our own raises that alone, so that it runs as installed otherwise.
# Its cache files go to a folder of the benchmark's.
magick_config=$data/magick
rm -rf "$magick_config"
mkdir -p "$magick_config/tmp"
cat >"$magick_config/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="disk" value="4GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$magick_config MAGICK_TEMPORARY_PATH=$magick_config/tmp

# A lane's files: its own program folder, as a calling program keeps one
# (its own copies of the executable and the encoder, and Temp/), its outputs
# and its temporary files. Lane 0's are the runs one at a time's; the runs
# at once use lanes 0 to N-1, so that no two running copies share a file.
# The inputs and the floor's canvas are read, never written, by every lane.
lane_dir=$data/lanes
rm -rf "$data/program" "$data/out" "$data/tmp" "$lane_dir" "$data/canvas"
mkdir -p "$data/canvas"
for ((k = 0; k < lanes; k++)); do
    mkdir -p "$lane_dir/$k/program/Temp" "$lane_dir/$k/out" "$lane_dir/$k/tmp"
    cp "$build/bin/hueframe" "$build/bin/Kestojpg.so" "$lane_dir/$k/program/"
    for variant in "${plain[@]}"; do
        mkdir -p "$lane_dir/$k/program-${variant%%=*}/Temp"
        cp "${variant#*=}/hueframe" "${variant#*=}/Kestojpg.so" "$lane_dir/$k/program-${variant%%=*}/"
    done
done
# As the plan names them: run_whole puts the lane's number for {lane}.
program=$lane_dir/"{lane}"/program
out_dir=$lane_dir/"{lane}"/out
tmp_dir=$lane_dir/"{lane}"/tmp

plan=$results/plan.tsv
: >"$plan"
tab=$'\t'
line() {
    local IFS=$tab
    printf '%s\n' "$*" >>"$plan"
}

for entry in "${inputs[@]}"; do
    read -r name w h _ <<<"$entry"
    in=$data/$name.jpg
    out=$out_dir/$name
    tmp=$tmp_dir/$name
    # The floor encodes the canvas the converter hands its encoder: grey (one
    # channel) where the picture covers it, colour where background shows.
    program0=$lane_dir/0/program
    cp "$in" "$program0/Temp/Temp.jpg"
    "$program0/hueframe"
    canvas=$data/canvas/$name.pnm
    "$djpeg" -pnm -outfile "$canvas" "$program0/Temp/Temp_mono.jpg"
    cw=$((w < canvas_w ? w : canvas_w))
    ch=$((h < canvas_h ? h : canvas_h))

    line case "$name" "$w" "$h"
    if [ -n "${case_rounds[$name]:-}" ]; then
        # shellcheck disable=SC2086
        line rounds ${case_rounds[$name]}
    fi
    line job converter "hueframe"
    line copy "$in" "$program/Temp/Temp.jpg"
    line step "$program/hueframe"
    line check "$program/Temp/Temp_mono.jpg"

    for variant in "${plain[@]}"; do
        key=${variant%%=*}
        line job "plain-$key" "plain $key"
        line copy "$in" "$program-$key/Temp/Temp.jpg"
        line step "$program-$key/hueframe"
        line check "$program-$key/Temp/Temp_mono.jpg"
    done

    line job floor "floor: djpeg + cjpeg"
    line step "$djpeg" -outfile /dev/null "$in"
    line step "$cjpeg" -quality 100 -sample 1x1 -outfile "$out-floor.jpg" "$canvas"
    line check "$out-floor.jpg"

    ((peers)) || continue

    line job imagemagick "ImageMagick convert"
    line step "$magick" "$in" -grayscale Rec709Luma -colorspace sRGB -type TrueColor \
        -crop "${canvas_w}x${canvas_h}+0+0" +repage -background "rgb(3,0,99)" \
        -extent "${canvas_w}x${canvas_h}" -sampling-factor 1x1 -quality 100 "$out-im.jpg"
    line check "$out-im.jpg"

    line job graphicsmagick "GraphicsMagick gm convert"
    line step "$gm" convert "$in" -colorspace Rec709Luma -colorspace RGB -type TrueColor \
        -crop "${canvas_w}x${canvas_h}+0+0" +repage -background "#030063" \
        -extent "${canvas_w}x${canvas_h}" -sampling-factor 1x1 -quality 100 "$out-gm.jpg"
    line check "$out-gm.jpg"

    # The command-line tool runs one operation a process: cut, grey, place.
    line job vips "libvips vips (3 calls)"
    line step "$vips" extract_area "$in" "$tmp-a.v" 0 0 "$cw" "$ch"
    line step "$vips" recomb "$tmp-a.v" "$tmp-b.v" "$grey_matrix"
    line step "$vips" embed "$tmp-b.v" "$out-vips.jpg[Q=100,subsample-mode=off]" 0 0 \
        "$canvas_w" "$canvas_h" --extend background --background "3 0 99"
    line check "$out-vips.jpg"
done

# whole NAME [--pause SECONDS]: the whole runs into NAME.md and NAME.tsv.
whole() {
    local name=$1
    shift
    echo "Whole runs: one at a time (processor time, idle wall, peak memory), pinned to one" \
        "processor, and $lanes at once; interleaved${1:+; each run after a pause of $2 s}"
    "$run_whole" "${runner[@]}" "$@" --lanes "$lanes" --markdown "$results/$name.md" \
        --tsv "$results/$name.tsv" "$plan"
}
rm -f "$results"/whole*.md "$results"/whole*.tsv
if ((hot_and_cold)); then
    whole whole-hot
    echo
    whole whole-cold --pause "$cold_pause"
    cat "$results/whole-hot.md" "$results/whole-cold.md" >"$results/whole.md"
else
    whole whole "${pause[@]}"
fi

if ((kernels)); then
    echo
    # Each benchmark runs a while untimed first: the first one in a process
    # otherwise meets a processor that has not yet come up to speed (on the
    # shared virtual machine we measure on, Grayscale at 160 x 96, the first,
    # came out 35 to 90 % slower without it; memcpy, later on, the same).
    warmup=--benchmark_min_warmup_time=0.2
    echo "Row kernels (Google Benchmark, single thread)"
    "$build/bench/kernels_bench" "$warmup" --benchmark_out="$results/kernels.json" \
        --benchmark_out_format=json | tee "$results/kernels.txt"
fi
echo
written=$(cd "$results" && echo whole*.md whole*.tsv)
((kernels == 0)) || written+=" kernels.txt kernels.json"
echo "Results in $results: $written"
