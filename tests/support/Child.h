#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <type_traits>

// A control by its objectName, as a test reaches it: a widget only in the parent's own window (a dialog
// over the main window has controls of the same names), and exactly one. A missing or doubled one stops
// the test at once, so a renamed control cannot turn an assertion into a null dereference.
template <class T> T* child(const QObject* parent, const QString& name)
{
    QList<T*> found = parent->findChildren<T*>(name);
    if constexpr (std::is_base_of_v<QWidget, T>) {
        if (const auto* widget = qobject_cast<const QWidget*>(parent))
            found.removeIf([window = widget->window()](const T* w) { return w->window() != window; });
    }
    if (found.size() != 1)
        qFatal("%d of %s named \"%s\" in \"%s\"", int(found.size()), T::staticMetaObject.className(), qPrintable(name),
               qPrintable(parent->objectName()));
    return found.first();
}

// One of an array of controls, named by their common name and their number ("Relee0", "Frame1").
template <class T> T* child(const QObject* parent, const QString& name, int number)
{
    return child<T>(parent, name + QString::number(number));
}
