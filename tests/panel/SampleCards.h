#pragma once
// Stand-in inbox cards for the panel's pictures: one per sample document, made by the panel's
// card factory.

#include <QFrame>
#include <QLabel>
#include <QUuid>
#include <QVBoxLayout>
#include <vector>

#include "ui/panel/PanelContent.h"

namespace fildor::testing {

class SampleCards {
public:
    SampleCards() {
        for (const char* name : {"2025-03-14 Stadtwerke Beispiel Rechnung Strom", "Scan 2025-03-15 09.41.07",
                                 "2025-03-13 Allianz Versicherung Beitragsanpassung"}) {
            names_.push_back(QString::fromUtf8(name));
            ids_.push_back(QUuid::createUuid());
        }
    }
    const std::vector<QUuid>& ids() const { return ids_; }

    ui::PanelContent::CardFactory factory() const {
        return [this](const QUuid& id) -> QWidget* {
            auto* card = new QFrame;
            card->setFrameShape(QFrame::StyledPanel);
            auto* column = new QVBoxLayout(card);
            for (std::size_t i = 0; i < ids_.size(); ++i)
                if (ids_[i] == id) column->addWidget(new QLabel(names_[i]));
            auto* outer = new QWidget;
            auto* margin = new QVBoxLayout(outer);
            margin->setContentsMargins(16, 0, 16, 0);
            margin->addWidget(card);
            return outer;
        };
    }

private:
    std::vector<QUuid> ids_;
    std::vector<QString> names_;
};

}  // namespace fildor::testing
