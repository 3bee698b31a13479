// The welcome page: a child over the panes area on the first launch, with a short introduction
// as rich text (one link) and a "Next" button.
#pragma once

#include <QWidget>

namespace qv {

class welcome_page : public QWidget {
    Q_OBJECT
public:
    explicit welcome_page(QWidget* parent);

signals:
    // "Next" was clicked (the main window switches to the panes).
    void next_clicked();
};

} // namespace qv
