#pragma once
// Whether the host opens when the user logs in. On macOS a login item; on Linux an
// XDG autostart entry ("<config>/autostart/qirvovpn.desktop").
#include <QString>

namespace qirvo::host {

class LoginItemFacility {
 public:
  virtual ~LoginItemFacility() = default;
  virtual bool isEnabled() const = 0;
  // False when the registration could not be changed.
  virtual bool setEnabled(bool enabled) = 0;
};

class XdgAutostartLoginItem final : public LoginItemFacility {
 public:
  // autostartDirectory empty: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  XdgAutostartLoginItem(QString executablePath, QString autostartDirectory = {});

  bool isEnabled() const override;
  bool setEnabled(bool enabled) override;

  QString entryPath() const;
  static QString defaultAutostartDirectory();
  // The Exec value for one program path, quoted as desktop entries require.
  static QString execValue(const QString& executablePath);

 private:
  QString executablePath_;
  QString directory_;
};

}  // namespace qirvo::host
