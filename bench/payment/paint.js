// Calls back with the wall-clock time (ms) of the page's first contentful paint: the engine's
// paint timing when it has it, else the frame after the load event. Both sides of a figure come
// from different processes, so times are wall-clock (performance.timeOrigin-based).
function onFirstPaint(done) {
  const withPaintTiming = (PerformanceObserver.supportedEntryTypes || []).includes('paint');
  if (withPaintTiming) {
    new PerformanceObserver((list, observer) => {
      const fcp = list.getEntries().find((e) => e.name === 'first-contentful-paint');
      if (!fcp) return;
      observer.disconnect();
      done(Math.round(performance.timeOrigin + fcp.startTime), 'fcp');
    }).observe({ type: 'paint', buffered: true });
    return;
  }
  const afterFrame = () => requestAnimationFrame(() => setTimeout(() => done(Date.now(), 'frame'), 0));
  if (document.readyState === 'complete') afterFrame();
  else window.addEventListener('load', afterFrame);
}

// Resolves, with the file's text (the run's number), once the bench has put `name` in the
// gateway's go/ folder.
async function step(base, name) {
  for (;;) {
    try {
      const response = await fetch(new URL('go/' + name, base), { cache: 'no-store' });
      if (response.ok) return (await response.text()).trim();
    } catch (e) { /* certificate not yet allowed, or server busy */ }
    await new Promise((r) => setTimeout(r, 100));
  }
}
