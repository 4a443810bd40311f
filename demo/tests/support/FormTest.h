// The fixture of the window tests: a fresh, shown TForm1 and an empty
// scratch folder for every test function (the form gives its component the
// program's UI services). Test classes derive from it; QtTest calls
// its init and cleanup slots around each of their functions.
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "Boxes.h"
#include "Unit1.h"

namespace stowpak::demo::testing {

class FormTest : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<TForm1> form;
    std::unique_ptr<QTemporaryDir> dir;

    QString Path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init();
    void cleanup();
};

}  // namespace stowpak::demo::testing
