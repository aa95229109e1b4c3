#pragma once
// The graphics devices the preflight looks at. On macOS these are the Metal
// devices; on Linux the OpenGL renderer a context reports plus Qt Quick's software
// renderer. Tests hand in a fixed list so every path of the check can be driven.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace qirvo::host {

struct GraphicsDevice {
  QString name;
  bool lowPower = false;
  bool removable = false;
  std::uint64_t registryID = 0;
  bool hasUnifiedMemory = false;
  bool operator==(const GraphicsDevice&) const = default;
};

class GraphicsDeviceList {
 public:
  virtual ~GraphicsDeviceList() = default;
  // Every device the system lists, in the system's order.
  virtual std::vector<GraphicsDevice> allDevices() const = 0;
  // The system's default device, if any.
  virtual std::optional<GraphicsDevice> defaultDevice() const = 0;
};

class FixedGraphicsDeviceList final : public GraphicsDeviceList {
 public:
  FixedGraphicsDeviceList(std::vector<GraphicsDevice> devices, std::optional<GraphicsDevice> defaultDevice)
      : devices_(std::move(devices)), default_(std::move(defaultDevice)) {}
  std::vector<GraphicsDevice> allDevices() const override { return devices_; }
  std::optional<GraphicsDevice> defaultDevice() const override { return default_; }

 private:
  std::vector<GraphicsDevice> devices_;
  std::optional<GraphicsDevice> default_;
};

// Probes once, on the GUI thread: an OpenGL context on an offscreen surface gives
// the renderer (the default device, which Qt Quick draws with); the software
// renderer is listed after it but never chosen by itself. Without OpenGL (e.g. the
// offscreen platform) there is no default device and the check fails, with force
// start offered, as on a Mac without Metal.
class OpenGlGraphicsDeviceList final : public GraphicsDeviceList {
 public:
  OpenGlGraphicsDeviceList();
  std::vector<GraphicsDevice> allDevices() const override { return devices_; }
  std::optional<GraphicsDevice> defaultDevice() const override { return default_; }

  static constexpr const char* kSoftwareRendererName = "Qt Quick software renderer";

 private:
  std::vector<GraphicsDevice> devices_;
  std::optional<GraphicsDevice> default_;
};

}  // namespace qirvo::host
