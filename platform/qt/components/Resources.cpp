#include "Resources.h"

#include <QFile>

#include "Exception.h"

std::string LoadResource(const std::string& name) {
    QFile file(QStringLiteral(":/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception("the resource " + name + " is missing from the executable");
    }
    return file.readAll().toStdString();
}
