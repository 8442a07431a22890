// @ts-check
// What the declarations must accept and refuse. A refused line is marked @ts-expect-error: the
// check fails when the declarations stop refusing it.
import * as kv from '../../sdk/kvshell.js';

export async function accepted() {
  await kv.ready();
  const record = await kv.read({ path: 'projects/p1/settings' });
  if (record) record.updatedAt.toUpperCase();
  const http = await kv.shellHttpRequest({ url: 'https://example.com', payload: { responseType: 'bytes' } });
  if ('error' in http) http.error.toUpperCase();
  else http.headers['content-type'];
  const zip = await kv.extractZip({ payload: { zipPath: '/tmp/a.zip' } });
  if (zip.success) zip.fileCount.toFixed();
  else zip.error.toUpperCase();
  const raw = await window.kvshell.callHandler('AppBridge', { action: 'LIST', namespace: 'projects', projectId: 'p', key: '' });
  raw.map((name) => name.toUpperCase());
  await window.kvshell.callHandler('AppSDKWebBridge', { functionName: 'goBack' });
  await window.kvshell.callHandler('__kvWinRelay', { data: { paid: true }, origin: 'https://pay.example.com' });
  kv.on('LOCAL_NOTIFICATION_TAPPED', (e) => e.payload.payload?.toUpperCase());
  kv.on('FCM_FOREGROUND_MESSAGE', (e) => e.payload.notification?.title);
  /** @type {(e: import('../../sdk/kvshell.js').DownloadProgressEvent<{ id: number }>) => void} */
  const progress = (e) => {
    e.id.toFixed(e.progress);
  };
  kv.on('pack-progress', progress);
  window.SdkReceiveMessage = (event) => event.action;
}

export async function refused() {
  // @ts-expect-error: an unknown action
  await window.kvshell.callHandler('AppBridge', { action: 'SAVE_ALL' });
  // @ts-expect-error: an unknown namespace
  await kv.save({ namespace: 'global', key: 'k', payload: 1 });
  // @ts-expect-error: the path of FILE_EXISTS is the payload itself
  await kv.fileExists({ payload: { path: '/tmp' } });
  // @ts-expect-error: DOWNLOAD_TO_PATH needs destPath
  await kv.downloadToPath({ payload: { url: 'https://example.com/a' } });
  const info = await kv.getDeviceInfo();
  // @ts-expect-error: no such member
  info.osName;
  const fcm = await kv.getFcmToken();
  // @ts-expect-error: a failure has no token
  fcm.token;
  // @ts-expect-error: a payment page's bridge knows one function
  await window.kvshell.callHandler('AppSDKWebBridge', { functionName: 'close' });
}
