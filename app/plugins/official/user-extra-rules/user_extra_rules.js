// The user's own rule groups: each becomes a select group of that name whose
// members are the profile's groups and DIRECT, and its rules go before the
// profile's, with the group as their target.
var FIELD = 'user-extra-rules-plugin-input';

function ruleWithTarget(rule, target) {
  if (typeof rule !== 'string') return null;
  var parts = rule.split(',');
  if (parts.length < 2 || parts[1] === '') return null;
  // A regular expression with a comma cannot be told from the options: the
  // core splits rule lines at commas.
  if (parts[0] === 'DOMAIN-REGEX' && parts.length > 2 && parts[2] !== 'no-resolve') return null;
  return [parts[0], parts[1], target].concat(parts.slice(2)).join(',');
}

function process(config) {
  var input = $userConfig[FIELD];
  var groups = input && Array.isArray(input.groups) ? input.groups : [];
  if (groups.length === 0) return config;

  var taken = $helpers.takenNames(config);
  var members = [];
  var profileGroups = Array.isArray(config['proxy-groups']) ? config['proxy-groups'] : [];
  for (var i = 0; i < profileGroups.length; i++) {
    if (profileGroups[i] && typeof profileGroups[i].name === 'string') members.push(profileGroups[i].name);
  }
  members.push('DIRECT');

  var newGroups = [];
  var newRules = [];
  for (var g = 0; g < groups.length; g++) {
    var group = groups[g];
    if (!$helpers.isPlainObject(group) || typeof group.name !== 'string' || group.name === '' ||
        !Array.isArray(group.rules)) {
      console.warn('Skipped a malformed rule group at position ' + g);
      continue;
    }
    if (taken[group.name]) {
      console.warn('Skipped rule group "' + group.name + '": the profile already has that name');
      continue;
    }
    taken[group.name] = true;
    newGroups.push({ name: group.name, type: 'select', proxies: members.slice() });
    for (var r = 0; r < group.rules.length; r++) {
      var line = ruleWithTarget(group.rules[r], group.name);
      if (line === null) {
        console.warn('Skipped rule of group "' + group.name + '": ' + String(group.rules[r]));
        continue;
      }
      newRules.push(line);
    }
  }
  if (newGroups.length === 0) return config;
  config['proxy-groups'] = profileGroups.concat(newGroups);
  config.rules = newRules.concat(Array.isArray(config.rules) ? config.rules : []);
  return config;
}

function postProcess(config) {
  return config;
}
