// The model's change callback as a Qt signal, coalesced: many changes in one turn, one repaint.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace krv {

class ReceiverModel;

class PublishedChanges final : public QObject {
    Q_OBJECT
public:
    // Takes over the model's onPublishedChange until destroyed.
    explicit PublishedChanges(std::shared_ptr<ReceiverModel> model, QObject* parent = nullptr);
    ~PublishedChanges() override;
    PublishedChanges(const PublishedChanges&) = delete;
    PublishedChanges& operator=(const PublishedChanges&) = delete;

Q_SIGNALS:
    // Emitted on the GUI thread, once per event-loop turn in which something changed.
    void changed();

private:
    std::shared_ptr<ReceiverModel> model_;
    QTimer coalesce_;
};

}  // namespace krv
