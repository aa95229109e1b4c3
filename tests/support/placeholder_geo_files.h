// A geo-data preparer that writes the two database files the stand-in core
// checks, with placeholder contents, into a home directory.
#pragma once

#include <filesystem>
#include <fstream>

#include "app/network/geo_init.h"

namespace qirvo::test {

class PlaceholderGeoFiles : public network::GeoDataPreparer {
 public:
  explicit PlaceholderGeoFiles(std::filesystem::path home) : home_(std::move(home)) {}
  QCoro::Task<network::GeoInitResult> initGeoData() override { return initialize({}, false); }
  QCoro::Task<network::GeoInitResult> initialize(QString, bool) override {
    std::filesystem::create_directories(home_);
    for (const char* name : {"GEOIP.metadb", "ASN.mmdb"}) std::ofstream(home_ / name) << "geo";
    co_return network::GeoInitResult{true, {}, {}};
  }

 private:
  std::filesystem::path home_;
};

}  // namespace qirvo::test
