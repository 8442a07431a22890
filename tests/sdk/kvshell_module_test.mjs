// sdk/kvshell.js against sdk/kvshell.d.ts: one function per declared action sending that action,
// refused calls as ShellCallError, events from both delivery paths and never from a frame.
import assert from 'node:assert/strict';
import { readFileSync, realpathSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const declarations = readFileSync(join(root, 'sdk/kvshell.d.ts'), 'utf8');

const win = new EventTarget();
win.location = { origin: 'https://localhost:4443' };
globalThis.window = win;
const sent = [];
let refusal = null;
const shellBridge = {
  async callHandler(name, message) {
    sent.push([name, message]);
    if (refusal) throw new Error(refusal);
    return { echo: message.action };
  },
};
win.kvshell = shellBridge;
const kv = await import(pathToFileURL(join(root, 'sdk/kvshell.js')));

const actionsBlock = declarations.slice(declarations.indexOf('export interface Actions {'));
const declaredActions = [...actionsBlock.matchAll(/^ {2}([A-Z0-9_]+): \{/gm)].map((m) => m[1]);
const calls = [...declarations.matchAll(/^export declare const (\w+): Call<'([A-Z0-9_]+)'>;$/gm)];

test('the module exports exactly what the declarations declare', () => {
  const declared = [...declarations.matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(Object.keys(kv).sort(), [...new Set(declared)].sort());
  assert.deepEqual(calls.map((m) => m[2]).sort(), [...declaredActions].sort());
});

test('each action function sends its own action with the given fields', async () => {
  for (const [, fn, action] of calls) {
    sent.length = 0;
    assert.deepEqual(await kv[fn]({ payload: { a: 1 }, action: 'READY' }), { echo: action }, fn);
    assert.deepEqual(sent, [['AppBridge', { payload: { a: 1 }, action }]], fn);
    await kv[fn]();
    assert.deepEqual(sent[1], ['AppBridge', { action }], fn);
  }
});

test('a refused call rejects with a ShellCallError naming the action', async () => {
  refusal = 'Caller frame not allowed';
  try {
    await assert.rejects(kv.getDeviceId(), (e) => {
      assert.ok(e instanceof kv.ShellCallError && e instanceof Error);
      assert.equal(e.name, 'ShellCallError');
      assert.equal(e.action, 'GET_DEVICE_ID');
      assert.equal(e.cause.message, 'Caller frame not allowed');
      assert.match(e.message, /GET_DEVICE_ID .*Caller frame not allowed/);
      return true;
    });
  } finally {
    refusal = null;
  }
  win.kvshell = undefined;
  try {
    await assert.rejects(kv.ready(), (e) => e instanceof kv.ShellCallError && /not inside KV Shell/.test(e.message));
  } finally {
    win.kvshell = shellBridge;
  }
});

test('events arrive from both paths, window messages only from the shell', () => {
  const earlier = [];
  win.SdkReceiveMessage = (event) => earlier.push(event);
  const named = [];
  const all = [];
  const off = kv.on('LOCAL_NOTIFICATION_TAPPED', (e) => named.push(e.payload.id));
  kv.on('*', (e) => all.push(e.action));

  const tap = (id) => ({ action: 'LOCAL_NOTIFICATION_TAPPED', payload: { id } });
  const post = (data, source, origin) => {
    const event = new Event('message');
    Object.assign(event, { data, source, origin });
    win.dispatchEvent(event);
  };
  win.SdkReceiveMessage(tap(1));
  post(tap(2), win, win.location.origin);
  post({ action: 'pack', received: 1, total: 2, progress: 0.5 }, win, win.location.origin);
  post(tap(3), { frame: true }, win.location.origin); // a same-origin frame
  post(tap(4), win, 'https://evil.example'); // another origin
  post('LOCAL_NOTIFICATION_TAPPED', win, win.location.origin); // not an event object
  assert.deepEqual(named, [1, 2]);
  assert.deepEqual(all, ['LOCAL_NOTIFICATION_TAPPED', 'LOCAL_NOTIFICATION_TAPPED', 'pack']);
  assert.deepEqual(earlier, [tap(1)], 'a receive function the page set earlier still gets events');

  off();
  win.SdkReceiveMessage(tap(5));
  assert.deepEqual(named, [1, 2]);
  assert.throws(() => kv.on('x', 'not a function'), TypeError);
});

test('the demo SDKs carry the module and its declarations unchanged', () => {
  const sdks = readdirSync(join(root, 'demo/sdks'));
  assert.ok(sdks.length >= 2);
  for (const sdk of sdks) {
    for (const file of ['kvshell.js', 'kvshell.d.ts']) {
      assert.equal(realpathSync(join(root, 'demo/sdks', sdk, file)), realpathSync(join(root, 'sdk', file)), `${sdk}/${file}`);
    }
  }
});
