# Shared start of the scripts that run kvshell next to the bare page. Source it with the script's
# build-dir argument: sets $build, $kvshell, $kvctl, $bare and $site, runs the script again under a
# virtual display and a private session bus, and there makes the work folder $work and loads the
# shared helpers (common.sh).
build=$(cd "${1:-$root/build}" && pwd)
kvshell="$build/src/app/kvshell"
kvctl="$build/src/tool/kvctl"
bare="$build/bench/shell/bare_webview"
site="$root/bench/shell/site"
for f in "$kvshell" "$kvctl" "$bare"; do [ -x "$f" ] || { echo "Missing $f (build with KV_BUILD_GTK=ON)" >&2; exit 1; }; done

if [ -n "${KV_BENCH_WAYLAND:-}" ]; then
  # The Wayland lane: a headless weston of the run's own, the toolkit's default renderer.
  . "$root/tests/e2e/lib.sh"
  under_wayland KV_BENCH_INNER "$0" "$build"
elif [ -z "${KV_BENCH_INNER:-}" ]; then
  export KV_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$0" "$build"
else
  export GSK_RENDERER=${GSK_RENDERER:-cairo}
fi
work=$(mktemp -d)
. "$root/bench/shell/common.sh"
