#pragma once
// Records every preview window as it is shown, in order.
#include <QObject>
#include <QStringList>

#include <functional>

namespace kepotest {

class PreviewWatch : public QObject
{
    Q_OBJECT
public:
    // Watches the whole application from now on until destroyed.
    explicit PreviewWatch(QObject *parent = nullptr);
    ~PreviewWatch() override;
    QStringList shown; // the file names of the previews shown
    // Runs as each is shown, with its file name.
    std::function<void(const QString &)> onShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace kepotest
