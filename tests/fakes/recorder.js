// Test recorder, run before the page's own script: the page's console lines, policy violations,
// and the browser calls that the page falls back to outside the desktop host (window.open and
// window.close stand in for the default browser and the window, so they are recorded, not run).
(function () {
  'use strict';
  if (window.__nthRecord) return;
  const record = { console: [], violations: [], opened: [], closeCalls: 0 };
  window.__nthRecord = record;

  const describe = (value) => {
    if (value instanceof Error) return value.name + ': ' + value.message;
    if (typeof value === 'string') return value;
    try {
      return JSON.stringify(value);
    } catch (err) {
      return String(value);
    }
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      record.console.push({ level: level, args: args.map(describe) });
      return original.apply(console, args);
    };
  }

  document.addEventListener('securitypolicyviolation', (event) => {
    record.violations.push({
      directive: event.violatedDirective,
      blocked: event.blockedURI,
      sample: event.sample,
    });
  });

  window.open = function (url, target) {
    record.opened.push({ url: String(url), target: String(target), argc: arguments.length });
    return null;
  };
  window.close = function () {
    record.closeCalls += 1;
  };
})();
