// @ts-check
import * as kv from './kvshell.js';
import { button, log, show } from './page-log.js';

button('read', async () => {
  const record = await show('READ', kv.read({ namespace: 'projects', projectId: 'demo', key: 'notes/first-note' }));
  if (record && typeof record.data === 'object' && record.data && 'text' in record.data) log(`the note says: ${record.data.text}`);
});
button('home', () => show('NAVIGATE', kv.navigate({ payload: { sdkId: 'notes' } })));
button('close', () => show('CLOSE', kv.close({ reason: 'demo' })));

kv.on('*', (event) => log(`event: ${JSON.stringify(event)}`));
window.__appNavBackPressed = () => log('back button pressed');
show('READY', kv.ready());
