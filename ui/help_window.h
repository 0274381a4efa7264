// The help page shown inside the program (no system browser is needed): a text browser on
// the help folder's page. As safe as the store view: it runs no scripts and no plug-ins,
// stores nothing, downloads nothing, and reads only the files of its own folder; a link out
// of it is not followed, its address is shown instead.
//
// Window thread only.
#pragma once

#include <QDir>
#include <QTextBrowser>
#include <QWidget>

class QLabel;

namespace vmp {

class CHelpBrowser : public QTextBrowser {
 public:
  CHelpBrowser(const QDir& folder, QWidget* parent);
  // Only files inside the help folder load.
  QVariant loadResource(int type, const QUrl& name) override;
  bool Inside(const QUrl& url) const;

 private:
  QDir folder_;
};

class CHelpWindow : public QWidget {
 public:
  // Shows `page` (an HTML file); one window, raised when it is already open.
  static CHelpWindow* Show(const QString& page, QWidget* parent);

  CHelpBrowser* Browser() const { return browser_; }
  QLabel* Status() const { return status_; }

 private:
  CHelpWindow(const QString& page, QWidget* parent);
  void Follow(const QUrl& url);

  CHelpBrowser* browser_;
  QLabel* status_;
};

}  // namespace vmp
