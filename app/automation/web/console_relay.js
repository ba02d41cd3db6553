// The console relay of the hidden web page: forwards what the page writes to its console, and
// its uncaught errors, to the app. It runs in the page's own world in every frame. Each message
// leaves as one console line with a fixed prefix and a JSON object {level, text}; the app reads
// only lines with that prefix. It must never disturb the page, so every failure is swallowed.
(function () {
  'use strict';
  try {
    const prefix = 'orvel-console: ';
    const console_ = window.console;
    const write = console_.debug;

    function textOf(value) {
      if (value instanceof Error || (value && typeof value === 'object' &&
          Object.prototype.toString.call(value) === '[object Error]')) {
        return String(value.stack || value.message);
      }
      if (typeof value === 'string') return value;
      try {
        const json = JSON.stringify(value);
        if (typeof json === 'string') return json;
      } catch (e) {
        // Cyclic or otherwise unserialisable: its plain string form below.
      }
      try {
        return String(value);
      } catch (e) {
        return '';
      }
    }

    function post(level, text) {
      try {
        write.call(console_, prefix + JSON.stringify({ level: level, text: String(text).slice(0, 4000) }));
      } catch (e) {
        // Nothing to do: the page goes on.
      }
    }

    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console_[level];
      console_[level] = function () {
        try {
          post(level, Array.prototype.map.call(arguments, textOf).join(' '));
        } catch (e) {
          // Swallowed.
        }
        try {
          return original.apply(console_, arguments);
        } catch (e) {
          return undefined;
        }
      };
    }

    window.addEventListener('error', function (event) {
      try {
        const error = event.error;
        let text = (error && error.message) || event.message || 'error';
        if (event.filename) text += ' at ' + event.filename + ':' + event.lineno;
        post('error', text);
      } catch (e) {
        // Swallowed.
      }
    });

    window.addEventListener('unhandledrejection', function (event) {
      try {
        const reason = event.reason;
        let text = '';
        try {
          text = (reason && reason.message) ? String(reason.message) : String(reason);
        } catch (e) {
          text = '';
        }
        post('error', 'Unhandled promise rejection: ' + text);
      } catch (e) {
        // Swallowed.
      }
    });
  } catch (e) {
    // A frame where the relay cannot start still works as it would without it.
  }
})();
