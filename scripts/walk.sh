#!/usr/bin/env bash
# The walk: the real programs, started through their own main on a private X server (Xvfb, the
# xcb platform plugin, the openbox window manager), driven as a user drives them by the walk agent (tools/walk/, preloaded),
# on a temporary demo store and archive. Every window and dialog the scenario opens is grabbed as
# PNG into the output folder and checked by the walk's one list of picture checks (tools/walk/
# walk_checks.h: texts and titles whole, tick labels whole, plots readable, nothing outside what can
# be seen, progress consistent with a finished job), and no Qt warning on the way.
#
#   scripts/walk.sh [output folder]     (default: $BUILD_DIR/walk, BUILD_DIR defaults to build/)
#   WALK_ONLY="transducer-1024x768" scripts/walk.sh     runs only the named runs
#   WALK_KEEP_HOME=1 scripts/walk.sh     keeps each run's home (its store, archive and exports)
#                                        in <run folder>/home
#   WALK_DOCS=1 scripts/walk.sh          also copies the whole-window pictures of docs/ into
#                                        docs/images (after a walk with no problem)
#
# Exit status 0 when every run completed its scenario with no problem. Each run's folder holds
# its pictures, result.txt (the problems found) and warnings.txt (Qt's warnings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
out=${1:-$build/walk}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
programs=(Transducer Review Configurator Bramwell Quillon Tamsin Initiator Fenwey Hemlix)
cmake --build "$build" -j "$jobs" --target walk_agent demo_hive demo_recording device_sim "${programs[@]}" >/dev/null
agent="$build/lib/libwalk_agent.so"

# name | program | screen | variant | demo store | setup
# A setup runs before the program on the same store and screen: "record" records an experiment
# (a single- and a six-component channel with a pause) with the measuring program; "recording"
# records a demo experiment of two channels with a pause into the run's archive
# (tools/demo_recording), "recording:d35" that and after it a D35 recording (one RS-485 MODBUS
# channel, torque at 300 N·m with its speed and power), "recording:hour" that and after it an hour's
# recording of eight channels with events at four-digit times; "sim:<device_sim arguments>" serves a
# simulated device (tools/device_sim) on the run's store while the program runs; "user" runs the program as an unprivileged user when
# the walk runs as root (a program that would change the machine as root, Hemlix, shows its path
# for users instead); "unwritable" gives the program a store below a regular file, which cannot be
# written; "session:<screen>:<variant>" runs the program with that variant on a second X server of
# that size first (a session whose layout the run then restores on its own screen);
# "starts:<n>:<variant>" starts and closes the program n times with that variant first, on the
# run's screen; "remote:<channel>" makes that channel of the store a remote channel whose server
# is absent; "record-killed" records with the measuring program and kills it while it records;
# "smalldisk" puts the run's archive on a 6 MiB file system of its own (as root; the run is
# skipped otherwise) and "record-full" then records until it is full. Setups joined by "+" run one after the other.
runs=(
  "transducer-1600x1000|Transducer|1600x1000||2|"
  "transducer-1024x768|Transducer|1024x768||2|"
  "transducer-1920x1080|Transducer|1920x1080|eight|8|"
  "transducer-eight-1600x1000|Transducer|1600x1000|eight|8|"
  "transducer-eight-1024x768|Transducer|1024x768|eight|8|"
  "transducer-after-1600x1000|Transducer|1024x768|after-larger|2|session:1600x1000:larger-session"
  "transducer-remote-absent|Transducer|1024x768|remote-absent|2|remote:2"
  "review-1024x768|Review|1024x768||2|record"
  "review-1600x1000|Review|1600x1000||2|record"
  "review-after-1600x1000|Review|1024x768|after-larger|2|record+session:1600x1000:larger-session"
  "review-eight-1600x1000|Review|1600x1000|eight|8|record"
  "review-eight-1024x768|Review|1024x768|eight|8|record"
  "review-d35-1024x768|Review|1024x768|d35|2|recording:d35"
  "review-d35-1600x1000|Review|1600x1000|d35|2|recording:d35"
  "review-hour-1024x768|Review|1024x768|hour|8|recording:hour"
  "review-killed-1024x768|Review|1024x768|interrupted|2|record-killed"
  "review-disk-full-1024x768|Review|1024x768|interrupted|2|smalldisk+record-full"
  "configurator-1024x768|Configurator|1024x768||2|"
  "configurator-1600x1000|Configurator|1600x1000|eight|8|"
  "configurator-after-1600x1000|Configurator|1024x768|after-larger|2|session:1600x1000:larger-session"
  "configurator-ten-starts|Configurator|1024x768|restart-check|2|starts:9:restart"
  "bramwell-1024x768|Bramwell|1024x768||2|sim:rs485 --com 5 --address 1"
  "bramwell-1920x1080|Bramwell|1920x1080||2|sim:rs485 --com 5 --address 1"
  "quillon-1024x768|Quillon|1024x768||2|recording"
  "quillon-1600x1000|Quillon|1600x1000||2|recording"
  "tamsin-1024x768|Tamsin|1024x768||2|recording"
  "initiator-1024x768|Initiator|1024x768||2|sim:silent --com 1"
  "fenwey-1024x768|Fenwey|1024x768||2|"
  "fenwey-unwritable|Fenwey|1024x768|unwritable|2|unwritable"
  "hemlix-1024x768|Hemlix|1024x768||2|user"
)

rm -rf "$out"
mkdir -p "$out"
# Runs go side by side, each on its own X server (they mostly wait on the programs' timers).
parallel=${WALK_JOBS:-3}

# Runs one program under the agent: run_program <program> <output folder> <tag> <variant>; the
# environment (home, store, display, the user to run as) comes from run_one. Returns the program's exit status.
run_program() {
  local program=$1 dir=$2 tag=$3 variant=$4
  mkdir -p "$dir"
  local status=0
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_DOCUMENTS_DIR="$home/Documents" TRANSDUCER_REGISTRY="$registry" TRANSDUCER_DEVICE_ROOT="$home/machine" \
    LANG=C.UTF-8 \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb LD_PRELOAD="$agent" \
    WALK_OUT="$dir" WALK_TAG="$tag" WALK_VARIANT="$variant" WALK_SESSION="$session" ${WALK_DUMP:+WALK_DUMP=1} ${sim:+WALK_SIM_PID=$sim} \
    timeout -k 10 960 "${as[@]}" "$build/bin/$program" >"$dir/output.txt" 2>&1 || status=$?
  return $status
}

# The problems of a finished run in dir (its exit status given), one per line.
problems_of() {
  local dir=$1 status=$2
  local problems=""
  [ "$status" -eq 0 ] || problems+="  the program exited with status $status"$'\n'
  if [ ! -f "$dir/result.txt" ]; then
    problems+="  no result (the walk did not run)"$'\n'
  else
    grep -q '^WALK COMPLETE$' "$dir/result.txt" || problems+="  the scenario did not complete"$'\n'
    problems+=$(grep '^FAIL' "$dir/result.txt" | sed 's/^/  /' || true)
  fi
  if [ -s "$dir/warnings.txt" ]; then
    problems+=$'\n'"  Qt warnings ($(wc -l <"$dir/warnings.txt")), the first:"$'\n'
    problems+=$(sort "$dir/warnings.txt" | uniq -c | sort -rn | head -n 5 | sed 's/^/  /')
  fi
  printf '%s' "$problems" | sed '/^[[:space:]]*$/d'
}

# A private X server of the given size with its window manager: start_x <screen> <tag> sets
# display, xvfb and wm (the pids) of the caller; returns 1 when the server did not start.
start_x() {
  local screen=$1 tag=$2
  # -displayfd picks a free display number.
  local display_file="$home/display-$tag"
  Xvfb -displayfd 9 -screen 0 "${screen}x24" -nolisten tcp -noreset 9>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  local tries=0
  while [ ! -s "$display_file" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  if [ ! -s "$display_file" ]; then
    kill "$xvfb" 2>/dev/null || true
    return 1
  fi
  display=":$(head -n1 "$display_file")"
  # A window manager, as on a desktop: it decorates, places, maximises and gives the focus back
  # to the main window when a dialog closes.
  # Its own configuration (tools/walk/openbox.xml): the title font the walk measures titles in.
  DISPLAY="$display" openbox --sm-disable --config-file "$root/tools/walk/openbox.xml" \
    --startup "touch $home/wm-ready-$tag" >/dev/null 2>&1 &
  wm=$!
  tries=0
  while [ ! -e "$home/wm-ready-$tag" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
}

# The machine the programs see (TRANSDUCER_DEVICE_ROOT, docs/platform.md "The port list"), as /sys
# and /dev lay it out: a built-in UART with hardware (ttyS0), an FTDI USB-serial adapter (ttyUSB0)
# and a CDC-ACM board (ttyACM0) with udev's by-id links, a USB CAN adapter (can0) and a virtual CAN
# interface (vcan0). Nothing opens its nodes; the port choices show every kind of entry.
fake_machine() {
  local m=$1
  local usb=$m/sys/devices/pci0000:00/0000:00:14.0/usb1
  mkdir -p "$m/sys/class/tty" "$m/sys/class/net" "$m/dev/serial/by-id" "$m/sys/devices/pnp0/00:00/00:00:0"
  mkdir -p "$m/sys/class/tty/ttyS0"
  echo 4 >"$m/sys/class/tty/ttyS0/type"
  ln -s "$m/sys/devices/pnp0/00:00/00:00:0" "$m/sys/class/tty/ttyS0/device"
  : >"$m/dev/ttyS0"
  # usb_tty <node> <usb path> <vendor> <product> <serial> <maker> <model> <device below the interface>
  usb_tty() {
    local node=$1 port=$2 dev=$usb/$2
    mkdir -p "$dev/$port:1.0" "$m/sys/class/tty/$node"
    echo "$3" >"$dev/idVendor"
    echo "$4" >"$dev/idProduct"
    echo "$5" >"$dev/serial"
    echo "$6" >"$dev/manufacturer"
    echo "$7" >"$dev/product"
    echo 00 >"$dev/$port:1.0/bInterfaceNumber"
    local device=$dev/$port:1.0
    if [ -n "$8" ]; then
      device=$device/$8
      mkdir -p "$device"
      echo 0 >"$device/port_number"
    fi
    ln -s "$device" "$m/sys/class/tty/$node/device"
    : >"$m/dev/$node"
  }
  usb_tty ttyUSB0 1-1 0403 6001 A10K7QZ1 FTDI "FT232R USB UART" ttyUSB0
  ln -s ../../ttyUSB0 "$m/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7QZ1-if00-port0"
  usb_tty ttyACM0 1-2 0483 5740 3276358B STMicroelectronics "STM32 Virtual ComPort" ""
  ln -s ../../ttyACM0 "$m/dev/serial/by-id/usb-STMicroelectronics_STM32_Virtual_ComPort_3276358B-if00"
  mkdir -p "$usb/1-4/1-4:1.0" "$m/sys/bus/usb/drivers/gs_usb" "$m/sys/class/net/can0" "$m/sys/class/net/vcan0"
  echo 1d50 >"$usb/1-4/idVendor"
  echo 606f >"$usb/1-4/idProduct"
  echo "CANable" >"$usb/1-4/product"
  ln -s "$m/sys/bus/usb/drivers/gs_usb" "$usb/1-4/1-4:1.0/driver"
  echo 280 >"$m/sys/class/net/can0/type"
  ln -s "$usb/1-4/1-4:1.0" "$m/sys/class/net/can0/device"
  echo 280 >"$m/sys/class/net/vcan0/type"
}

run_one() {
  local name=$1 program=$2 screen=$3 variant=$4 channels=$5 setups=$6
  local dir="$out/$name"
  local home display xvfb wm tries
  home=$(mktemp -d)
  mkdir -p "$dir" "$home/runtime" "$home/Documents" "$home/config"
  chmod 700 "$home/runtime"
  # The user's documents hold a few files of their own, as a user's do: the file dialogs the
  # programs open there list them (names, sizes, types and dates to read whole).
  head -c 66700 /dev/zero >"$home/Documents/Протокол испытаний стенда.pdf"
  head -c 1258294 /dev/zero >"$home/Documents/Нагружение 300 Н·м.pdf"
  head -c 921654 /dev/zero >"$home/Documents/Стенд D35.bmp"
  echo "Стенд 3, датчики 1-8" >"$home/Documents/Заметки.txt"
  mkdir -p "$home/Documents/Отчёты"
  touch -d "2026-12-18 10:34:06" "$home/Documents"/*
  local hive_args=(--channels "$channels") hive_setup hive_setups=()
  IFS='+' read -r -a hive_setups <<<"$setups"
  for hive_setup in "${hive_setups[@]}"; do
    # remote:<channel>: that channel is a remote one whose server is absent (a port nobody serves)
    [[ $hive_setup != remote:* ]] || hive_args+=(--remote "${hive_setup#remote:}" "$((20000 + RANDOM % 10000))")
  done
  "$build/tools/demo_hive" "${hive_args[@]}" "$home/registry.reg" "$home/Archive" >/dev/null
  fake_machine "$home/machine"
  # session: a folder the runs of one store share (a scenario may leave notes there for the next)
  local sim="" as=() registry="$home/registry.reg" session="$dir"

  if ! start_x "$screen" main; then
    echo "walk: $name: Xvfb did not start" >"$dir/verdict"
    rm -rf "$home"
    return
  fi

  local problems="" status=0 setup setup_list=() mounted="" skipped=""
  IFS='+' read -r -a setup_list <<<"$setups"
  [ ${#setup_list[@]} -gt 0 ] || setup_list=("")
  for setup in "${setup_list[@]}"; do
    [ -z "$problems" ] || break
    case "$setup" in
      "") ;;
      record | record-full)
        run_program Transducer "$dir/setup" "$name-setup" "$setup" || status=$?
        problems=$(problems_of "$dir/setup" "$status" | sed 's/^/  setup:/')
        ;;
      record-killed)
        # The measuring program kills itself while it records (SIGKILL: status 137).
        status=0
        run_program Transducer "$dir/setup" "$name-setup" record-killed || status=$?
        [ "$status" -ne 137 ] || status=0
        problems=$(problems_of "$dir/setup" "$status" | sed 's/^/  setup:/')
        ;;
      smalldisk)
        # The archive on a file system of its own, a few MiB: root only (skipped otherwise).
        mkdir -p "$home/Archive"
        if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=6m,nosuid,nodev tmpfs "$home/Archive" 2>/dev/null; then
          mounted="$home/Archive"
        else
          skipped="no tmpfs can be mounted here"
          break
        fi
        ;;
      recording) "$build/tools/demo_recording" "$home/Archive" >"$dir/setup.txt" 2>&1 || problems="  setup: no recording" ;;
      recording:d35 | recording:hour)
        "$build/tools/demo_recording" "--${setup#recording:}" "$home/Archive" >"$dir/setup.txt" 2>&1 ||
          problems="  setup: no recording"
        ;;
      unwritable) registry="$home/registry.reg/below-a-file.reg" ;;
      remote:*) ;;  # in the store (above)
      sim:*)
        # The simulator maps its port in the run's store and says "ready" once it serves.
        # shellcheck disable=SC2086
        TRANSDUCER_REGISTRY="$home/registry.reg" HOME="$home" "$build/tools/device_sim" ${setup#sim:} \
          >"$dir/setup.txt" 2>&1 &
        sim=$!
        tries=0
        while ! grep -q '^ready' "$dir/setup.txt" 2>/dev/null && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
        ;;
      user)
        if [ "$(id -u)" -eq 0 ]; then
          chown -R nobody "$home" "$dir"
          as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        fi
        ;;
      session:*)
        local session_screen session_variant main_display=$display main_xvfb=$xvfb main_wm=$wm
        IFS=':' read -r _ session_screen session_variant <<<"$setup"
        if start_x "$session_screen" session; then
          status=0
          run_program "$program" "$dir/session" "$name-session" "$session_variant" || status=$?
          problems=$(problems_of "$dir/session" "$status" | sed 's/^/  session:/')
          kill "$wm" "$xvfb" 2>/dev/null || true
          wait "$wm" "$xvfb" 2>/dev/null || true
        else
          problems="  session: Xvfb did not start"
        fi
        display=$main_display xvfb=$main_xvfb wm=$main_wm
        ;;
      starts:*)
        local starts start_variant k
        IFS=':' read -r _ starts start_variant <<<"$setup"
        for ((k = 1; k <= starts; k++)); do
          status=0
          run_program "$program" "$dir/start$k" "$name-start$k" "$start_variant" || status=$?
          problems=$(problems_of "$dir/start$k" "$status" | sed "s/^/  start $k:/")
          [ -z "$problems" ] || break
        done
        ;;
      *) problems="  unknown setup $setup" ;;
    esac
  done
  if [ -z "$problems" ] && [ -z "$skipped" ]; then
    status=0
    run_program "$program" "$dir" "$name" "$variant" || status=$?
    problems=$(problems_of "$dir" "$status")
  fi
  # A scenario may have left the simulator stopped (SIGSTOP): it takes the SIGTERM once continued.
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; kill -CONT "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  [ -z "$mounted" ] || umount -l "$mounted" 2>/dev/null || true
  if [ -n "${WALK_KEEP_HOME:-}" ]; then
    cp -a "$home" "$dir/home" 2>/dev/null || true # the store and archive, to compare with the pictures
  fi
  rm -rf "$home"

  if [ -n "$skipped" ]; then
    echo "walk: $name: ok (skipped: $skipped)" >"$dir/verdict"
  elif [ -n "$problems" ]; then
    { echo "walk: $name: FAILED"; printf '%s\n' "$problems"; } >"$dir/verdict"
  else
    echo "walk: $name: ok ($(ls "$dir"/*.png 2>/dev/null | wc -l) pictures)" >"$dir/verdict"
  fi
}

names=()
for r in "${runs[@]}"; do
  IFS='|' read -r name program screen variant channels setup <<<"$r"
  if [ -n "${WALK_ONLY:-}" ] && [[ " $WALK_ONLY " != *" $name "* ]]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$name" "$program" "$screen" "$variant" "$channels" "$setup" &
  names+=("$name")
done
wait

failed=()
for name in "${names[@]}"; do
  if [ -f "$out/$name/verdict" ]; then cat "$out/$name/verdict"; else echo "walk: $name: no verdict"; fi
  grep -q ': ok (' "$out/$name/verdict" 2>/dev/null || failed+=("$name")
done
echo "walk: pictures in $out"
if [ ${#failed[@]} -gt 0 ]; then
  echo "walk: failed: ${failed[*]}" >&2
  exit 1
fi

# The documentation's pictures of whole windows, taken from the walk: run / step-window -> name.
docs_pictures=(
  "transducer-1024x768|user_event-transducer_TMainForm|transducer_1024x768.png"
  "transducer-1920x1080|measuring-transducer_TMainForm|transducer_1920x1080.png"
  "transducer-1600x1000|channel_2_maximised-transducer_TMainForm|multi_component.png"
  "transducer-1600x1000|experiment_name-FZaprosImExp|experiment_name_dialog.png"
  "transducer-1600x1000|save_fragment-FSaveMeasurementDialog|save_fragment_dialog.png"
  "transducer-1600x1000|fragment_saved-FSaveMeasurementDialog|save_fragment_progress.png"
  "transducer-1600x1000|about-FAboutBox|about_box.png"
  "transducer-1600x1000|channel_2_parameters-FAdditionalParametersD38|channel_parameters_six.png"
)
if [ -n "${WALK_DOCS:-}" ]; then
  for d in "${docs_pictures[@]}"; do
    IFS='|' read -r run picture target <<<"$d"
    source=$(ls "$out/$run"/[0-9]*-"$picture".png 2>/dev/null | head -n1)
    if [ -z "$source" ]; then
      echo "walk: no picture $run/$picture for docs/images/$target" >&2
      exit 1
    fi
    cp "$source" "$root/docs/images/$target"
    echo "walk: docs/images/$target <- $source"
  done
fi
