// The tree list: one custom-drawn scrolling control whose rows draw themselves. Rows live in a
// tree under an invisible root; the display list holds the rows whose ancestors are all
// expanded, each with its y; only what is visible is painted, through an off-screen image.
//
// (Owned by the tree list's implementation, which completes this class; what the main window
// relies on is below.)
#pragma once

#include <QAbstractScrollArea>
#include <QString>

namespace qv {

class treelist : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit treelist(QWidget* parent);
    ~treelist() override;

    // Repainting and layout are held while the freeze count is above 0.
    void freeze();
    void unfreeze();
    // What the control shows with no rows, centred.
    void set_empty_text(const QString& text);
};

} // namespace qv
