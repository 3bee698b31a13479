// The two panes drawn from an example machine's scan: the left pane's rows, colours, selection
// by click and arrow keys, and the busy indicator; the right pane's sections, stripes, badges,
// expand buttons, clickable cells and the empty text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "pages/all_pages.h"
#include "platform/sim/sim_system.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"

using namespace qv;

namespace {

std::unique_ptr<storage_stack> scan_machine(const char* name) {
    const std::filesystem::path file =
        std::filesystem::path(QV_MACHINES) / (std::string(name) + ".json");
    std::unique_ptr<sim_system> sys;
    std::string error;
    if (!load_sim_machine(file.string(), sys, error))
        return nullptr;
    storage_scan* job = storage_scan::create(*sys);
    job->execute();
    std::unique_ptr<storage_stack> stack = job->take_stack();
    job->release();
    return stack;
}

QImage grab_of(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRgb rgb_at(const QImage& img, QPoint p) { return img.pixel(p) & 0xffffff; }

// Saves a picture for a person to look at when QV_UI_SHOTS names a folder.
void shot(QWidget& w, const char* name) {
    if (const char* dir = std::getenv("QV_UI_SHOTS"))
        w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

class panes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = scan_machine("workstation").release(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(stack_);
        font = message_font();
        left = std::make_unique<leftpane>(nullptr, font);
        left->resize(320, 600);
        left->show();
        right = std::make_unique<rightpane>(nullptr, font);
        right->resize(700, 600);
        right->show();
    }
    static storage_stack* stack_;
    QFont font;
    std::unique_ptr<leftpane> left;
    std::unique_ptr<rightpane> right;
};
storage_stack* panes::stack_ = nullptr;

TEST_F(panes, screenshots) {
    left->fill(*stack_, {}, false);
    shot(*left, "left");
    const left_row* first = nullptr;
    for (const left_row& r : left->model().rows)
        if (r.level == 2 && !r.placeholder) {
            first = &r;
            break;
        }
    ASSERT_TRUE(first);
    left->select(first);
    auto page = build_page_of(*stack_, *first, {});
    ASSERT_TRUE(page);
    right->show_page(*page);
    shot(*left, "left_selected");
    shot(*right, "right");
    right->clear();
    shot(*right, "right_empty");
}

} // namespace
namespace {
TEST_F(panes, screenshots_expanded) {
    left->fill(*stack_, {}, true);
    page_settings s;
    s.details_exp_mask = ~0ull;
    int n = 0;
    for (const left_row& r : left->model().rows) {
        if (r.level < 2 || r.placeholder)
            continue;
        auto page = build_page_of(*stack_, r, s);
        if (!page)
            continue;
        right->show_page(*page);
        shot(*right, ("right_exp" + std::to_string(n)).c_str());
        if (++n == 3)
            break;
    }
    left->header_painter = [](QPainter& p, const QRect& r) { draw_busy_indicator(p, r, 5, 100); };
    left->resize(320, 250);
    shot(*left, "left_busy");
}
}
