// Built-in default values that the settings and the core configuration patch
// start from. They are frozen by the stored settings of every installation
// (and by the golden files of the tests): change one only together with a
// reading that moves old stored values along.
#pragma once

#include <array>
#include <string_view>

namespace qirvo::state::defaults {

// Latency tests: a public address that answers a plain request with 204.
inline constexpr std::string_view kTestUrl = "https://www.gstatic.com/generate_204";

// Connectivity test of the hidden group that carries the app's own requests:
// plain HTTP to a public content network, path "/".
inline constexpr std::string_view kStrategyGroupTestUrl = "http://cp.cloudflare.com/";

// Head of the system-proxy bypass list: large domestic services that work
// better without the proxy, and the speech-input service of the domestic
// input methods.
inline constexpr std::array<std::string_view, 5> kBypassDomainHead = {
    "*zhihu.com", "*zhimg.com", "*jd.com", "100ime-iat-api.xfyun.cn", "*360buyimg.com"};

// Resolvers of the DNS block.
inline constexpr std::array<std::string_view, 2> kNameservers = {"https://doh.pub/dns-query",
                                                                 "https://dns.alidns.com/dns-query"};
inline constexpr std::array<std::string_view, 2> kFallbackNameservers = {"tls://1.1.1.1", "tls://8.8.4.4"};
inline constexpr std::string_view kProxyServerNameserver = kNameservers[0];

// Names kept out of fake-IP answers: local names, STUN, console networks and
// the connectivity probes that must see real addresses.
inline constexpr std::array<std::string_view, 15> kFakeIpFilter = {
    "*.lan",
    "localhost.ptlogin2.qq.com",  // loopback name of the QQ desktop login component
    "+.stun.*.*",
    "+.stun.*.*.*",
    "+.stun.*.*.*.*",
    "+.stun.*.*.*.*.*",
    "lens.l.google.com",          // camera search
    "*.n.n.srv.nintendo.net",     // Nintendo online services
    "+.stun.playstation.net",     // PlayStation Network STUN
    "xbox.*.*.microsoft.com",     // Xbox hosts
    "*.*.xboxlive.com",           // Xbox Live
    "*.msftncsi.com",             // Windows connectivity probes
    "*.msftconnecttest.com",
    "*.mcdn.bilivideo.cn",        // video CDN
    "WORKGROUP",
};

}  // namespace qirvo::state::defaults
