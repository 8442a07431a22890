#pragma once

namespace kv::gtk {

// Runs at document start in every frame: forwards console calls and uncaught errors, with their
// level, to the "kvConsole" message handler. It keeps its own references so that page script
// replacing console or the handler later changes nothing.
inline constexpr const char* kConsoleRelayScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvConsole;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const text = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return v.stack ? `${v.name}: ${v.message}\n${v.stack}` : `${v.name}: ${v.message}`;
    try { const j = JSON.stringify(v); return j === undefined ? String(v) : j; } catch (e) { return String(v); }
  };
  const send = (level, args) => { try { post({ level, text: Array.from(args, text).join(' ') }); } catch (e) {} };
  for (const level of ['log', 'info', 'debug', 'warn', 'error']) {
    const original = console[level];
    console[level] = function (...args) { send(level, args); return original.apply(this, args); };
  }
  window.addEventListener('error', (e) => {
    send('error', [`${e.message} (${e.filename}:${e.lineno}:${e.colno})`]);
  });
  window.addEventListener('unhandledrejection', (e) => { send('error', ['Unhandled rejection:', e.reason]); });
})();)JS";

}  // namespace kv::gtk
