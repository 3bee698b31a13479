// The welcome page: a child over the panes area on the first launch, with a short introduction
// as rich text (one link) and a "Next" button.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace qv {

class flat_button;
class xfc_rtf_panel;

// The product's homepage; the query tells the site that the visit came from the program.
inline constexpr const char* quarvelle_homepage = "https://quarvelle.example.org/?app";

// The introduction as rich text written for "Segoe UI" at 9 points (adapted to the desktop's
// message font when shown).
QString welcome_text();

class welcome_page : public QWidget {
    Q_OBJECT
public:
    explicit welcome_page(QWidget* parent);

    xfc_rtf_panel* panel() const { return editor; }
    flat_button* next_button() const { return button; }
    // Opens a web page in the person's browser; replaceable (tests).
    std::function<void(const QUrl&)> open_url;

signals:
    // "Next" was clicked (the main window switches to the panes).
    void next_clicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void on_link(const QUrl& url);

    xfc_rtf_panel* editor = nullptr;
    flat_button* button = nullptr;
    // The fitted layout the children follow the page's growth from.
    QSize base_size;
    QRect base_editor, base_button;
};

} // namespace qv
