#pragma once

namespace kv::gtk {

// Runs at document start in every frame: forwards every console call and uncaught error, with its
// level, to the "kvConsole" message handler, which formats the message (parseConsoleMessage). Each
// argument goes as its text ("t") and, when the first argument is a format, as String ("s"),
// parseInt ("i") and parseFloat ("f") give it. It keeps its own references so that page script
// replacing console, the handler or the globals it uses later changes nothing.
inline constexpr const char* kConsoleRelayScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvConsole;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const { String: Str, JSON: Json, Error: Err, parseInt: toInt, parseFloat: toFloat, Array: Arr } = window;
  const stringify = Json.stringify;
  const from = Arr.from;
  const guard = (f, fallback) => { try { return f(); } catch (e) { return fallback; } };
  const text = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Err) return v.stack ? `${v.name}: ${v.message}\n${v.stack}` : `${v.name}: ${v.message}`;
    return guard(() => { const j = stringify(v); return j === undefined ? Str(v) : j; }, guard(() => Str(v), '?'));
  };
  const describe = (v, forms) => {
    const t = text(v);
    if (!forms) return { t };
    const object = v !== null && typeof v === 'object' && !(v instanceof Err);
    return {
      t,
      s: object ? t : guard(() => Str(v), t),
      i: guard(() => Str(toInt(v, 10)), 'NaN'),
      f: guard(() => Str(toFloat(v)), 'NaN'),
    };
  };
  // A first argument that is a string is a format unless `literal`.
  const send = (level, args, literal, stack) => {
    try {
      const list = from(args);
      const format = !literal && typeof list[0] === 'string';
      const forms = format && list[0].includes('%');
      const message = { level, format, args: list.map((v) => describe(v, forms)) };
      if (stack) message.stack = stack;
      post(message);
    } catch (e) {}
  };
  const stackHere = () => {
    const lines = Str(guard(() => new Err().stack, '') || '').split('\n');
    return lines.slice(2).join('\n');  // without this relay's own frames
  };
  const counts = new Map();
  const timers = new Map();
  const now = performance.now.bind(performance);
  const relay = {
    log: (...a) => send('log', a),
    info: (...a) => send('info', a),
    debug: (...a) => send('debug', a),
    warn: (...a) => send('warn', a),
    error: (...a) => send('error', a),
    dirxml: (...a) => send('log', a),
    group: (...a) => { if (a.length) send('log', a); },
    groupCollapsed: (...a) => { if (a.length) send('log', a); },
    trace: (...a) => send('log', a.length ? a : ['Trace'], false, stackHere()),
    dir: (v) => send('log', [v], true),
    table: (data) => send('log', [data], true),
    assert: (condition, ...a) => {
      if (condition) return;
      if (typeof a[0] === 'string') a[0] = 'Assertion failed: ' + a[0];
      else a.unshift('Assertion failed');
      send('error', a);
    },
    count: (label = 'default') => {
      const key = Str(label);
      const n = (counts.get(key) || 0) + 1;
      counts.set(key, n);
      send('log', [`${key}: ${n}`], true);
    },
    countReset: (label = 'default') => { counts.delete(Str(label)); },
    time: (label = 'default') => { timers.set(Str(label), now()); },
    timeLog: (label = 'default', ...a) => {
      const key = Str(label);
      if (timers.has(key)) send('log', [`${key}: ${now() - timers.get(key)} ms`, ...a], true);
      else send('warn', [`Timer "${key}" does not exist`], true);
    },
    timeEnd: (label = 'default') => {
      const key = Str(label);
      if (timers.has(key)) send('log', [`${key}: ${now() - timers.get(key)} ms`], true);
      else send('warn', [`Timer "${key}" does not exist`], true);
      timers.delete(key);
    },
  };
  for (const name of Object.keys(relay)) {
    const original = console[name];
    console[name] = function (...args) {
      relay[name](...args);
      return typeof original === 'function' ? original.apply(this, args) : undefined;
    };
  }
  window.addEventListener('error', (e) => {
    send('error', [`${e.message} (${e.filename}:${e.lineno}:${e.colno})`], true);
  });
  window.addEventListener('unhandledrejection', (e) => { send('error', ['Unhandled rejection:', e.reason], true); });
})();)JS";

}  // namespace kv::gtk
