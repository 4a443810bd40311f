/*
 * Sets up a new scratch folder and an exposed window before a test function, and destroys the
 * window before the folder.
 */
#include "FormTest.h"

#include <QTest>

namespace stowpak::demo::testing {

void FormTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::cleanup() {
    form.reset();
    dir.reset();
}

}  // namespace stowpak::demo::testing
