// Points the profile's DNS listener at the address set for this plugin.
// The manifest's default of the "listen" field: the two stay equal.
var DEFAULT_LISTEN = '0.0.0.0:1053';

function process(config) {
  var listen = $helpers.textOr($userConfig.listen, DEFAULT_LISTEN);
  if (!$helpers.isPlainObject(config.dns)) config.dns = {};
  config.dns.listen = listen;
  return config;
}

function postProcess(config) {
  return config;
}
