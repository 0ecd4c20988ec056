/*
 * Wraps Qt widgets as the program's controls: a timer, a base that owns a widget and gives it
 * window-relative bounds, a page panel, a progress bar, a label and a drawing canvas. Each control
 * keeps its settings in a private Impl and pushes them to the widget, and the widget calls back
 * into the control for painting and fill width. Every user handler runs through Dispatch. Events
 * that code raises by changing a value go through RaiseEvent, so a Quit made in the handler also
 * unwinds the code that made the change.
 */
#include "platform/framework/Controls.h"

#include "platform/framework/App.h"
#include "platform/framework/Graphics.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace framework_detail {
// A quit pending before the call also ends here: Dispatch skips the handler and ContinueQuit
// throws again. The caller unwinds either way.
void RaiseEvent(const std::function<void()>& handler) {
    Dispatch(handler);
    // Dispatch ends the handler that quit; the code that raised the event must stop too.
    if (QuitPending()) {
        ContinueQuit();
    }
}
} // namespace framework_detail

namespace {

// position() is a floating point in widget-local coordinates; toPoint rounds it to the nearest
// pixel.
QPoint LocalPos(const QMouseEvent* e) {
    return e->position().toPoint();
}

// The widget behind the label and the canvas, with their mouse pairing: MouseUp follows
// only a MouseDown that asked for it, and is delivered wherever the mouse is released;
// MouseEnter and MouseExit alternate, and a release outside the control ends with
// MouseExit.
template <class Owner> class MouseWidget : public QWidget {
public:
    // The owner is held as a plain pointer, and its handlers are read at each event, so a handler
    // set after construction still takes effect.
    MouseWidget(QWidget* parent, Owner* owner) : QWidget(parent), owner_(owner) {}

protected:
    // Every press is accepted, so it never reaches the parent widget. When MouseDown is missing,
    // or Dispatch skips it because a quit is pending, `wanted` stays false and no MouseUp will
    // follow.
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() != Qt::LeftButton) {
            return;
        }
        const QPoint p = LocalPos(e);
        bool wanted = false;
        Dispatch([&] {
            if (owner_->MouseDown) {
                wanted = owner_->MouseDown(p.x(), p.y());
            }
        });
        tracking_ = wanted;
    }
    // Qt delivers the release to the widget that got the press, so `p` can lie outside the
    // control.
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() != Qt::LeftButton || !tracking_) {
            return;
        }
        // Cleared before the handler runs, so a second release arriving during a nested event loop
        // in MouseUp is ignored.
        tracking_ = false;
        const QPoint p = LocalPos(e);
        Dispatch([&] {
            if (owner_->MouseUp) {
                owner_->MouseUp(p.x(), p.y());
            }
        });
        // A release outside the control sends MouseExit here. If Qt then sends its own leave,
        // inside_ is already false and Leave does nothing.
        if (!rect().contains(p)) {
            Leave();
        }
    }
    // The control keeps its mouse: a move is not handed on to the window behind it.
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    // inside_ keeps a repeated enter from raising MouseEnter twice in a row.
    void enterEvent(QEnterEvent* e) override {
        QWidget::enterEvent(e);
        // Qt may report an enter at a release that happens beside the control.
        if (inside_ || !rect().contains(e->position().toPoint())) {
            return;
        }
        inside_ = true;
        Dispatch([&] {
            if (owner_->MouseEnter) {
                owner_->MouseEnter();
            }
        });
    }
    void leaveEvent(QEvent* e) override {
        QWidget::leaveEvent(e);
        Leave();
    }

private:
    // inside_ is cleared before the handler, so a leave that arrives inside MouseExit's own event
    // loop is not raised again.
    void Leave() {
        if (!inside_) {
            return;
        }
        inside_ = false;
        Dispatch([&] {
            if (owner_->MouseExit) {
                owner_->MouseExit();
            }
        });
    }

    Owner* owner_;
    // True between a MouseDown that returned True and the matching left release.
    bool tracking_ = false;
    // True after MouseEnter was raised until MouseExit is raised.
    bool inside_ = false;
};

} // namespace

// ---- Control ----------------------------------------------------------------------------

Control::~Control() = default;

// ---- Timer ------------------------------------------------------------------------------

struct Timer::Impl {
    QTimer timer;
    // 0 is off, 1 fires once, 2 repeats; SetMode starts the QTimer only for 1 or 2.
    Int32 mode = 0;
    // Milliseconds. A negative value is stored as given but is started as 0.
    Int32 period = 1000;
    // True while Action runs.
    bool running = false;
};

Timer::Timer() : impl_(std::make_unique<Impl>()) {
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
        // A handler that waits outside the event loop lets the windows' events through
        // (ServiceWhileWaiting), never another handler: the tick comes again.
        if (ServicingWhileWaiting()) {
            // A single-shot tick is re-armed for a full period rather than dropped. A repeating
            // QTimer stays active on its own.
            if (impl_->mode == 1)
                impl_->timer.start(std::max(0, impl_->period));
            return;
        }
        // Mode drops to 0 before Action runs. That way SetMode(1) inside the handler re-arms the
        // timer instead of being ignored by SetMode's equality check.
        if (impl_->mode == 1) {
            impl_->mode = 0;
            impl_->timer.stop();
        }
        // A handler that runs a nested event loop must not be entered again by its own
        // next tick.
        if (impl_->running || !Action) {
            return;
        }
        impl_->running = true;
        Dispatch(Action);
        impl_->running = false;
    });
}

// Without an application the Impl is released without being destroyed, so its QTimer destructor
// never runs.
Timer::~Timer() {
    if (QCoreApplication::instance() == nullptr) {
        // The event dispatcher is gone with the application; nothing is left to stop.
        (void)impl_.release();
    }
}

Int32 Timer::Mode() const {
    return impl_->mode;
}

// Setting the current mode again does nothing, so SetMode(2) on a running timer does not restart
// its period. Any mode other than 1 or 2 leaves it stopped.
void Timer::SetMode(Int32 mode) {
    if (mode == impl_->mode) {
        return;
    }
    impl_->mode = mode;
    impl_->timer.stop();
    if (mode == 1 || mode == 2) {
        impl_->timer.setSingleShot(mode == 1);
        impl_->timer.start(std::max(0, impl_->period));
    }
}

Int32 Timer::Period() const {
    return impl_->period;
}

// An active timer restarts and counts the new period from now. A stopped timer uses the period at
// its next SetMode.
void Timer::SetPeriod(Int32 ms) {
    impl_->period = ms;
    if (impl_->timer.isActive()) {
        impl_->timer.start(std::max(0, ms));
    }
}

// ---- RectControl ------------------------------------------------------------------------

// Owns the wrapped widget: deleted with the control unless Qt (a parent, or the end of the
// application) took it first.
struct RectControl::Guard {
    // QPointer becomes null when Qt deletes the widget, so the guard can tell if the widget is
    // still alive.
    QPointer<QWidget> widget;
};

// widget_ is the raw pointer the accessors use; guard_ tracks whether the widget still exists.
RectControl::RectControl(QWidget* widget)
    : widget_(widget), guard_(std::make_unique<Guard>(Guard{QPointer<QWidget>(widget)})) {}

RectControl::~RectControl() {
    QWidget* w = guard_->widget.data();
    widget_ = nullptr;
    // The widget is not deleted twice: not when Qt already deleted it with its parent, and not
    // after the application object is gone.
    if (w != nullptr && QCoreApplication::instance() != nullptr) {
        delete w;
    }
}

Boolean RectControl::Visible() const {
    // isHidden reads the widget's own flag, so a control inside a window that is not shown still
    // reports True.
    return !widget_->isHidden();
}
void RectControl::SetVisible(Boolean visible) {
    widget_->setVisible(visible);
}
Boolean RectControl::Enabled() const {
    return widget_->isEnabled();
}
void RectControl::SetEnabled(Boolean enabled) {
    widget_->setEnabled(enabled);
}

// repaint paints synchronously before returning; update only queues a paint for the event loop.
void RectControl::Refresh(Boolean immediately) {
    if (immediately) {
        widget_->repaint();
    } else {
        widget_->update();
    }
}

namespace {
// Gives the parent's offset within its top-level window, or (0,0) for a widget with no parent.
// Example: parent at (10,20) in the window and widget x=5 gives Left 15.
QPoint WindowOrigin(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (parent == nullptr) {
        return {};
    }
    return parent->mapTo(parent->window(), QPoint(0, 0));
}
} // namespace

Int32 RectControl::Left() const {
    return widget_->x() + WindowOrigin(widget_).x();
}
Int32 RectControl::Top() const {
    return widget_->y() + WindowOrigin(widget_).y();
}
Int32 RectControl::Width() const {
    return widget_->width();
}
Int32 RectControl::Height() const {
    return widget_->height();
}

// Turns window coordinates back into parent-local ones. With origin (10,20), SetBounds(15,25,…)
// places the widget at (5,5). Negative sizes become 0.
void RectControl::SetBounds(Int32 left, Int32 top, Int32 width, Int32 height) {
    const QPoint origin = WindowOrigin(widget_);
    widget_->setGeometry(left - origin.x(), top - origin.y(), std::max(0, width),
                         std::max(0, height));
}

// Unlike widget_, this gives null once Qt has deleted the widget.
QWidget* RectControl::Widget() const {
    return guard_->widget.data();
}

// ---- PagePanel --------------------------------------------------------------------------

namespace {
class PanelWidget final : public QWidget {
public:
    explicit PanelWidget(QWidget* parent) : QWidget(parent) {}

protected:
    // Every child widget is stretched over the whole panel on resize, not only the tagged pages.
    void resizeEvent(QResizeEvent* e) override {
        for (QObject* child : children()) {
            if (auto* page = qobject_cast<QWidget*>(child)) {
                page->setGeometry(rect());
            }
        }
        QWidget::resizeEvent(e);
    }
};

// Pages are the child widgets that carry the tobrinkaPage property, in the order of children().
std::vector<QWidget*> PagesOf(const QWidget* panel) {
    std::vector<QWidget*> pages;
    for (QObject* child : panel->children()) {
        if (auto* page = qobject_cast<QWidget*>(child);
            page && page->property("tobrinkaPage").isValid()) {
            pages.push_back(page);
        }
    }
    return pages;
}
} // namespace

PagePanel::PagePanel(QWidget* parent) : RectControl(new PanelWidget(parent)) {}

Int32 PagePanel::Value() const {
    return value_;
}

// Out-of-range values are ignored: with 3 pages, SetValue(3) or SetValue(-1) changes nothing and
// raises no Change. Only the selected page stays visible.
void PagePanel::SetValue(Int32 value) {
    const auto pages = PagesOf(widget_);
    if (value == value_ || value < 0 || value >= static_cast<Int32>(pages.size())) {
        return;
    }
    value_ = value;
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->setVisible(static_cast<Int32>(i) == value_);
    }
    if (Change) {
        framework_detail::RaiseEvent(Change);
    }
}

Int32 PagePanel::PanelCount() const {
    return static_cast<Int32>(PagesOf(widget_).size());
}

// Pages are removed from the end, and a negative count is treated as 0. Each new page is tagged
// with its index and sized to the panel. value_ is clamped: value 4 with count 3 becomes 2, and
// count 0 gives 0. Change is not raised here.
void PagePanel::SetPanelCount(Int32 count) {
    auto pages = PagesOf(widget_);
    while (static_cast<Int32>(pages.size()) > std::max(0, count)) {
        delete pages.back();
        pages.pop_back();
    }
    while (static_cast<Int32>(pages.size()) < count) {
        auto* page = new QWidget(widget_);
        page->setProperty("tobrinkaPage", static_cast<int>(pages.size()));
        page->setGeometry(widget_->rect());
        pages.push_back(page);
    }
    if (value_ >= count) {
        value_ = std::max(0, count - 1);
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->setVisible(static_cast<Int32>(i) == value_);
    }
}

// Gives nullptr for an index outside the current pages.
QWidget* PagePanel::Page(Int32 index) const {
    const auto pages = PagesOf(widget_);
    if (index < 0 || index >= static_cast<Int32>(pages.size())) {
        return nullptr;
    }
    return pages[static_cast<size_t>(index)];
}

// ---- ProgressBar ------------------------------------------------------------------------

namespace {
using Clock = std::chrono::steady_clock;
// About one frame of a 60 Hz screen.
constexpr auto kFrame = std::chrono::milliseconds(16);

class BarWidget final : public QWidget {
public:
    // `painted` runs after every paint, so the owner learns which fill is now on screen.
    BarWidget(QWidget* parent, std::function<void()> painted)
        : QWidget(parent), painted_(std::move(painted)) {}
    std::function<Int32()> fill;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // A calm, flat bar: a light groove and a blue fill, 12 pixels high and centred.
        const qreal h = std::min<qreal>(height(), 12.0);
        // Offsetting by half a pixel puts the 1-pixel pen on whole pixels. With height 20: h is 12
        // and the groove top is 4.5.
        const QRectF groove(0.5, (height() - h) / 2.0 + 0.5, width() - 1.0, h - 1.0);
        p.setPen(QColor(0xB8, 0xBE, 0xC6));
        p.setBrush(QColor(0xEE, 0xF0, 0xF3));
        p.drawRoundedRect(groove, 3.0, 3.0);
        const Int32 filled = fill ? fill() : 0;
        if (filled > 0) {
            // The fill starts inside the groove's left border and is `filled` pixels wide.
            const QRectF chunk(1.0, groove.top() + 0.5, filled, groove.height() - 1.0);
            QLinearGradient g(0, chunk.top(), 0, chunk.bottom());
            g.setColorAt(0.0, QColor(0x5E, 0xA2, 0xE6));
            g.setColorAt(1.0, QColor(0x2F, 0x78, 0xC4));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(chunk, 2.5, 2.5);
        }
        painted_();
    }

private:
    std::function<void()> painted_;
};
} // namespace

struct ProgressBar::Impl {
    Int32 maximum = 100;
    Int32 value = 0;
    // The fill last drawn on screen; -1 until the first paint.
    Int32 paintedFill = -1;
    // The fill that an update was last asked for; -1 until then.
    Int32 scheduledFill = -1;
    Clock::time_point lastPaint{};
    Int64 paintCount = 0;
};

ProgressBar::ProgressBar(QWidget* parent)
    : RectControl(new BarWidget(parent,
                                [this] {
                                    // After a paint both marks equal the current fill, so Changed
                                    // and Refresh see nothing pending.
                                    impl_->paintedFill = impl_->scheduledFill = Fill();
                                    impl_->lastPaint = Clock::now();
                                    ++impl_->paintCount;
                                })),
      impl_(std::make_unique<Impl>()) {
    // The lambda reads impl_ only when called, after construction has finished.
    static_cast<BarWidget*>(widget_)->fill = [this] { return Fill(); };
}

ProgressBar::~ProgressBar() = default;

// Subtracting 2 drops the groove's border pixels, and the 64-bit product cannot overflow. Example:
// width 202, maximum 100, value 33 gives 33*200/100 = 66 pixels. A maximum of 0 or less, or a bar
// too narrow, fills nothing.
Int32 ProgressBar::Fill() const {
    // The pixels of the groove's inside that the value fills: what the user sees.
    const Int64 inner = std::max(0, widget_->width() - 2);
    if (impl_->maximum <= 0 || inner == 0) {
        return 0;
    }
    const Int64 v = std::clamp<Int64>(impl_->value, 0, impl_->maximum);
    return static_cast<Int32>(v * inner / impl_->maximum);
}

// An update is asked only when the pixel fill changes. Many SetValue calls that land on the same
// pixel cost no paint.
void ProgressBar::Changed() {
    const Int32 f = Fill();
    if (f != impl_->scheduledFill) {
        impl_->scheduledFill = f;
        widget_->update();
    }
}

Int32 ProgressBar::Maximum() const {
    return impl_->maximum;
}

void ProgressBar::SetMaximum(Int32 maximum) {
    impl_->maximum = maximum;
    Changed();
}

Int32 ProgressBar::Value() const {
    return impl_->value;
}

void ProgressBar::SetValue(Int32 value) {
    impl_->value = value;
    Changed();
}

// Immediate refresh of a hidden bar, or of a bar whose fill is already on screen, does nothing.
// Otherwise it paints synchronously at most once per kFrame, and queues an update in between.
void ProgressBar::Refresh(Boolean immediately) {
    if (!immediately) {
        widget_->update();
        return;
    }
    if (!widget_->isVisible()) {
        return;
    }
    const Int32 f = Fill();
    if (f == impl_->paintedFill) {
        return;
    }
    // The end of a loop is painted at once, so that a long step after it never leaves
    // the bar short of full.
    if (Clock::now() - impl_->lastPaint >= kFrame || impl_->value >= impl_->maximum) {
        widget_->repaint();
    } else {
        Changed();
    }
}

Int64 ProgressBar::PaintCount() const {
    return impl_->paintCount;
}

// ---- StaticText -------------------------------------------------------------------------

namespace {
// A label drawn with the measures of the 72-dpi design it was made for: lines 1.25 times
// the text size apart, the first baseline one text size below the top, and long words
// (paths) broken anywhere when they do not fit the width.
class LabelWidget final : public MouseWidget<StaticText> {
public:
    LabelWidget(QWidget* parent, StaticText* owner) : MouseWidget(parent, owner) {}

    void SetDisplayText(const QString& text) {
        text_ = text;
        update();
    }
    const QString& DisplayText() const { return text_; }
    void SetWrap(bool wrap) {
        wrap_ = wrap;
        update();
    }

    // Only a wrapping label lets layouts ask heightForWidth.
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override { return LaidOut(width, nullptr); }
    // The width is the widest unwrapped line. The height is laid out with no width limit.
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        qreal widest = 0;
        for (const QString& line : text_.split(QLatin1Char('\n'))) {
            widest = std::max(widest, m.horizontalAdvance(line));
        }
        return {static_cast<int>(std::ceil(widest)), LaidOut(QWIDGETSIZE_MAX, nullptr)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        LaidOut(width(), &p);
    }

private:
    // Lays the text out for `width`, draws it when a painter is given, and gives the
    // height of its lines.
    int LaidOut(int width, QPainter* p) const {
        const QFont f = font();
        // QFontInfo gives the pixel size the font actually resolved to, even when it was set in
        // points.
        const int size = QFontInfo(f).pixelSize();
        const qreal lineHeight = std::round(size * 1.25);
        const qreal ascent = QFontMetricsF(f).ascent();
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        qreal top = 0;
        for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, f);
            layout.setTextOption(option);
            layout.beginLayout();
            int lines = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // QTextLine places its baseline at its ascent; ours is `size` down.
                line.setPosition(QPointF(0, top + lines * lineHeight + size - ascent));
                ++lines;
            }
            layout.endLayout();
            if (p != nullptr) {
                layout.draw(p, QPointF(0, 0));
            }
            // An empty paragraph still takes one line. "a\n\nb" at size 12 is 3 × 15 = 45 pixels
            // high.
            top += std::max(1, lines) * lineHeight;
        }
        return static_cast<int>(top);
    }

    QString text_;
    bool wrap_ = false;
};

// CR LF is replaced first so it makes one break, not two: "a\r\nb\rc" becomes "a\nb\nc".
QString DisplayText(const String& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// Starts from the application font. An empty family or "System" keeps its family, and a size of 0
// or less keeps its size.
QFont StyledFont(const String& family, Int32 size, Boolean bold, Boolean underline) {
    QFont f = QApplication::font();
    if (!family.empty() && family != "System") {
        f.setFamily(QString::fromStdString(family));
    }
    if (size > 0) {
        f.setPixelSize(size);
    }
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}
} // namespace

// All font settings are kept, so each setter can rebuild the whole font.
struct StaticText::Impl {
    String text;
    String font = "System";
    Int32 size = 0;
    Boolean bold = False;
    Boolean underline = False;
    Boolean multiline = False;
    UInt32 color = 0x000000;
};

StaticText::StaticText(QWidget* parent)
    : RectControl(new LabelWidget(parent, this)), impl_(std::make_unique<Impl>()) {
    // Applies the default black at once, so the label does not start in the palette's own text
    // colour.
    SetTextColor(impl_->color);
}

StaticText::~StaticText() = default;

String StaticText::Text() const {
    return impl_->text;
}

void StaticText::SetText(const String& text) {
    // The text is kept as given, CRs included, for Text(); the widget gets the converted copy.
    impl_->text = text;
    static_cast<LabelWidget*>(widget_)->SetDisplayText(DisplayText(text));
}

namespace {
void ApplyFont(QWidget* w, const String& family, Int32 size, Boolean bold, Boolean underline) {
    w->setFont(StyledFont(family, size, bold, underline));
}
} // namespace

String StaticText::TextFont() const {
    return impl_->font;
}
void StaticText::SetTextFont(const String& family) {
    impl_->font = family;
    ApplyFont(widget_, impl_->font, impl_->size, impl_->bold, impl_->underline);
}

Int32 StaticText::TextSize() const {
    return impl_->size;
}
void StaticText::SetTextSize(Int32 size) {
    impl_->size = size;
    ApplyFont(widget_, impl_->font, impl_->size, impl_->bold, impl_->underline);
}

Boolean StaticText::Bold() const {
    return impl_->bold;
}
void StaticText::SetBold(Boolean bold) {
    impl_->bold = bold;
    ApplyFont(widget_, impl_->font, impl_->size, impl_->bold, impl_->underline);
}

UInt32 StaticText::TextColor() const {
    return impl_->color;
}
void StaticText::SetTextColor(UInt32 rgb) {
    // The top byte is masked off. QColor::fromRgb ignores alpha anyway, so the colour is always
    // opaque.
    impl_->color = rgb & 0xFFFFFFu;
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(impl_->color));
    widget_->setPalette(pal);
}

Boolean StaticText::Underline() const {
    return impl_->underline;
}
void StaticText::SetUnderline(Boolean underline) {
    impl_->underline = underline;
    ApplyFont(widget_, impl_->font, impl_->size, impl_->bold, impl_->underline);
}

Boolean StaticText::Multiline() const {
    return impl_->multiline;
}
void StaticText::SetMultiline(Boolean multiline) {
    impl_->multiline = multiline;
    // Wrapping also decides whether the label reports height-for-width.
    static_cast<LabelWidget*>(widget_)->SetWrap(multiline);
}

// ---- Canvas -----------------------------------------------------------------------------

namespace {
class CanvasWidget final : public MouseWidget<Canvas> {
public:
    CanvasWidget(QWidget* parent, Canvas* owner) : MouseWidget(parent, owner) {}
    // surface points into Canvas::Impl. blitOnly makes a paint copy the surface without raising
    // Paint.
    std::function<void()> paint; // raises Paint into the surface
    QImage* surface = nullptr;
    bool blitOnly = false;

protected:
    // Paint first draws into the surface, then the surface is copied to the screen.
    void paintEvent(QPaintEvent*) override {
        if (!blitOnly && paint) {
            paint();
        }
        if (surface != nullptr) {
            QPainter p(this);
            p.drawImage(0, 0, *surface);
        }
    }
    void resizeEvent(QResizeEvent* e) override {
        if (surface != nullptr) {
            *surface = QImage(size(), QImage::Format_ARGB32_Premultiplied);
            surface->fill(Qt::transparent);
        }
        QWidget::resizeEvent(e);
    }
};
} // namespace

struct Canvas::Impl {
    QImage surface;
    std::unique_ptr<::Graphics> graphics;
    // True while Paint runs, so the Graphics callback does not repaint from inside the paint
    // event.
    bool inPaint = false;
    Boolean erase = True;
};

Canvas::Canvas(QWidget* parent)
    : RectControl(new CanvasWidget(parent, this)), impl_(std::make_unique<Impl>()) {
    auto* w = static_cast<CanvasWidget*>(widget_);
    impl_->surface = QImage(w->size(), QImage::Format_ARGB32_Premultiplied);
    impl_->surface.fill(Qt::transparent);
    w->surface = &impl_->surface;
    w->setFocusPolicy(Qt::NoFocus);
    // Drawing outside Paint goes to the screen at once, as on a real surface; inside
    // Paint the paint event shows it when the handler is done.
    impl_->graphics = std::make_unique<::Graphics>(&impl_->surface, [this, w] {
        if (!impl_->inPaint && w->isVisible()) {
            w->blitOnly = true;
            w->repaint();
            w->blitOnly = false;
        }
    });
    w->paint = [this] {
        // With erase off, the previous drawing stays and Paint draws over it.
        if (impl_->erase) {
            impl_->surface.fill(Qt::transparent);
        }
        if (!Paint) {
            return;
        }
        impl_->inPaint = true;
        Dispatch([this] { Paint(*impl_->graphics); });
        impl_->inPaint = false;
    };
}

// Canvas members are destroyed before the RectControl base deletes the widget. Clearing the
// pointers here keeps the widget from painting from a surface that is gone. Widget() is used
// because Qt may already have deleted it.
Canvas::~Canvas() {
    // The widget may paint no more once the surface is gone.
    if (auto* w = static_cast<CanvasWidget*>(Widget()); w != nullptr) {
        w->paint = nullptr;
        w->surface = nullptr;
    }
}

::Graphics& Canvas::Graphics() {
    return *impl_->graphics;
}

Boolean Canvas::EraseBackground() const {
    return impl_->erase;
}
void Canvas::SetEraseBackground(Boolean erase) {
    impl_->erase = erase;
}

Boolean Canvas::AcceptFocus() const {
    return widget_->focusPolicy() != Qt::NoFocus;
}
void Canvas::SetAcceptFocus(Boolean accept) {
    // StrongFocus takes focus by both tab and click.
    widget_->setFocusPolicy(accept ? Qt::StrongFocus : Qt::NoFocus);
}
