// @ts-check
import * as kv from './kvshell.js';
import { button, log, show } from './page-log.js';

const DEMO_CDN = '{{CDN}}';

/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement} */ (document.getElementById(id)).value;

const address = () => ({ namespace: /** @type {const} */ ('projects'), projectId: 'demo', key: `notes/${field('key')}` });

button('save', () => show('SAVE', kv.save({ ...address(), payload: { text: field('text'), at: Date.now() } })));
button('read', async () => {
  const record = await show('READ', kv.read(address()));
  if (record) log(`stored at ${record.updatedAt}`);
});
button('list', () => show('LIST', kv.list({ namespace: 'projects', projectId: 'demo', key: 'notes' })));
button('http', async () => {
  const reply = await show('SHELL_HTTP_REQUEST', kv.shellHttpRequest({ url: `${DEMO_CDN}/hello.json`, method: 'GET' }));
  if ('error' in reply) log(`the request failed: ${reply.error}`);
});
button('board', () => show('NAVIGATE', kv.navigate({ payload: { sdkId: 'board', route: '/' } })));
button('info', async () => {
  const info = await show('GET_DEVICE_INFO', kv.getDeviceInfo());
  log(`running on ${info.prettyName ?? info.platform}`);
});

// Events from the shell: push messages, notification taps, download progress.
kv.on('*', (event) => log(`event: ${JSON.stringify(event)}`));
window.__appNavBackPressed = () => log('back button pressed');

const params = new URLSearchParams(location.search);
if (params.has('kv_pay_status')) log(`payment outcome: ${params.toString()}`);
show('READY', kv.ready()).then(() => log('READY sent: the shell removes its loading overlay'));
