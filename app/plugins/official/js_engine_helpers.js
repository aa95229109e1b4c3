// Shared support for every plugin script (ES5). Scripts talk to the
// application only through the map they return and the lines in __logs.
var __logs = [];

(function (global) {
  function text(value) {
    if (typeof value === 'string') return value;
    try {
      var json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (e) {
      return String(value);
    }
  }
  function line(level, args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) parts.push(text(args[i]));
    __logs.push((level ? '[' + level + '] ' : '') + parts.join(' '));
  }
  global.console = {
    log: function () { line('', arguments); },
    warn: function () { line('WARN', arguments); },
    error: function () { line('ERROR', arguments); }
  };
  global.$helpers = {
    // A non-empty text, else the fallback: the rule the application uses when
    // it reads a plugin's setting back, so both see the same value.
    textOr: function (value, fallback) {
      return typeof value === 'string' && value !== '' ? value : fallback;
    },
    isPlainObject: function (value) {
      return Object.prototype.toString.call(value) === '[object Object]';
    },
    // The names of the profile's proxies and proxy groups.
    takenNames: function (config) {
      var names = {};
      var lists = [config.proxies, config['proxy-groups']];
      for (var l = 0; l < lists.length; l++) {
        if (!Array.isArray(lists[l])) continue;
        for (var i = 0; i < lists[l].length; i++) {
          var item = lists[l][i];
          if (item && typeof item.name === 'string') names[item.name] = true;
        }
      }
      return names;
    }
  };
})(this);
