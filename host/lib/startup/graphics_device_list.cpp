#include "host/lib/startup/graphics_device_list.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <qopengl.h>

namespace qirvo::host {

namespace {

std::optional<QString> openGlRenderer() {
  if (!QGuiApplication::instance()) return std::nullopt;
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  QString name = renderer ? QString::fromUtf8(renderer).trimmed() : QString();
  context.doneCurrent();
  if (name.isEmpty()) name = QStringLiteral("OpenGL");
  return name;
}

}  // namespace

OpenGlGraphicsDeviceList::OpenGlGraphicsDeviceList() {
  if (auto renderer = openGlRenderer()) {
    GraphicsDevice gl;
    gl.name = *renderer;
    gl.registryID = 1;
    devices_.push_back(gl);
    default_ = gl;
  }
  GraphicsDevice software;
  software.name = QString::fromLatin1(kSoftwareRendererName);
  software.lowPower = true;
  software.registryID = 0;
  devices_.push_back(software);
}

}  // namespace qirvo::host
