#pragma once
// The two proxy functions of the application's own HTTP. Both follow
// chooseProxy and read the core's state and port anew on every call, so a
// request made just after the core started or moved its ports already goes
// the new way. They differ only in the port:
//   proxyResolverProvider         the mixed port of the configuration patch
//                                 (platform HTTP clients, via AppHttpOverrides);
//   vuvaDarProxyResolverProvider  the core's "vuvadar-in" listener (the native
//                                 library's requests, via VuvaDarService).
// A function outlives nothing: once its container is gone it answers "DIRECT".
#include <QString>
#include <QUrl>
#include <functional>

#include "app/state/provider/provider.h"

namespace qirvo::services {

using ProxyFunction = std::function<QString(const QUrl&)>;

extern const state::Provider<ProxyFunction> proxyResolverProvider;
extern const state::Provider<ProxyFunction> vuvaDarProxyResolverProvider;

}  // namespace qirvo::services
