// @ts-check
// The "What happened" list of the demo SDKs: each bridge call's reply or refusal, each event.

/** @param {string} text */
export function log(text) {
  const li = document.createElement('li');
  li.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  document.getElementById('events')?.prepend(li);
}

/**
 * Shows a call's reply, or its refusal.
 * @template T
 * @param {string} label
 * @param {Promise<T>} reply
 */
export async function show(label, reply) {
  try {
    const value = await reply;
    log(`${label} → ${JSON.stringify(value)}`);
    return value;
  } catch (e) {
    log(`${label} failed: ${e instanceof Error ? e.message : String(e)}`);
    throw e;
  }
}

/** @param {string} id @param {() => unknown} run */
export const button = (id, run) => document.getElementById(id)?.addEventListener('click', run);
