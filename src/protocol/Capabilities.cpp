#include "protocol/Capabilities.h"

#include <QList>

std::optional<QByteArray> capabilityLine(QByteArrayView capaReply, QByteArrayView name)
{
    const QList<QByteArray> lines = capaReply.toByteArray().split('\n');
    // The first line is the status, and the list ends at the line ".".
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].simplified();
        if (line == ".")
            break;
        const qsizetype blank = line.indexOf(' ');
        const QByteArrayView first = QByteArrayView(line).first(blank < 0 ? line.size() : blank);
        if (first.compare(name, Qt::CaseInsensitive) == 0)
            return blank < 0 ? QByteArray() : line.sliced(blank + 1);
    }
    return std::nullopt;
}
