#include "app/PublishedChanges.h"

#include "model/ReceiverModel.h"

namespace krv {

PublishedChanges::PublishedChanges(std::shared_ptr<ReceiverModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(0);
    connect(&coalesce_, &QTimer::timeout, this, &PublishedChanges::changed);
    // The model calls this on the main thread, which is the GUI thread here.
    model_->onPublishedChange = [this] {
        if (!coalesce_.isActive()) coalesce_.start();
    };
}

PublishedChanges::~PublishedChanges() { model_->onPublishedChange = nullptr; }

}  // namespace krv
