// The page side of the shell bridge, shared by both demo SDKs.
window.demo = (() => {
  const log = (text) => {
    const li = document.createElement('li');
    li.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
    document.getElementById('events').prepend(li);
  };
  const call = async (message) => {
    try {
      const reply = await window.kvshell.callHandler('AppBridge', message);
      log(`${message.action} → ${JSON.stringify(reply)}`);
      return reply;
    } catch (e) {
      log(`${message.action} failed: ${e.message}`);
      throw e;
    }
  };
  // Events from the shell (push messages, notification taps, download progress).
  window.SdkReceiveMessage = (event) => log(`event: ${JSON.stringify(event)}`);
  window.__appNavBackPressed = () => log('back button pressed');
  return { call, log };
})();
