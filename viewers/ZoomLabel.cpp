#include "viewers/ZoomLabel.h"

#include "pipeline/FullDecode.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

ZoomLabel::ZoomLabel(QWidget *parent) : QLabel(parent)
{
    // Held zoom keys give a step every few tens of milliseconds: only the
    // size they end on is worth a pass over the whole image.
    m_settle.setSingleShot(true);
    m_settle.setInterval(60);
    connect(&m_settle, &QTimer::timeout, this, &ZoomLabel::settled);
}

void ZoomLabel::set_first_view(const QImage &view)
{
    m_full = QPixmap();
    m_firstScaled = QPixmap();
    m_reduced = QPixmap::fromImage(view);
    m_fine = true; // the first paint is smooth: it is the one a user waits for
    setPixmap(m_reduced);
}

void ZoomLabel::set_full(QImage image)
{
    // From an RGB32 image the raster pixmap takes the pixels over: no copy.
    m_full = QPixmap::fromImage(std::move(image));
    m_firstScaled = QPixmap();
    setPixmap(m_full);
    // No step to wait for: the copy at the label's size is made right away,
    // and until it is there the first view on screen is as good as any.
    want_reduced();
    if (m_settle.isActive()) {
        m_settle.stop();
        start_reduction();
    }
    if (!m_reducing) {
        m_fine = true; // no step is under way: smooth at once
        update();
    }
}

void ZoomLabel::clear_image()
{
    m_settle.stop();
    m_coarse = m_fine = m_finePending = false;
    m_full = QPixmap();
    m_reduced = QPixmap();
    m_firstScaled = QPixmap();
    setPixmap(QPixmap());
    update();
}

QSize ZoomLabel::target() const
{
    const qreal dpr = devicePixelRatioF();
    const QSize s = contentsRect().size();
    return QSize(int(std::lround(s.width() * dpr)), int(std::lround(s.height() * dpr)));
}

// A copy pays where the label is much smaller than the image; up to a sixth
// of its pixels, so that the viewer never holds much beyond the full image.
// Closer to the image's own size it is drawn from the full image directly.
bool ZoomLabel::copy_wanted(QSize t) const
{
    return !t.isEmpty() && t.width() < m_full.width() && t.height() < m_full.height()
           && qint64(t.width()) * t.height() * 6 <= qint64(m_full.width()) * m_full.height();
}

// Before the full image: the first view. Then the reduced copy where one is
// wanted, unless it is far from the label's size (quick steps ahead of the
// background work); otherwise the full image.
const QPixmap &ZoomLabel::source() const
{
    if (m_full.isNull())
        return m_reduced;
    const QSize t = target();
    if (!copy_wanted(t) || m_reduced.isNull())
        return m_full;
    const double ratio = double(m_reduced.width()) / std::max(1, t.width());
    return ratio >= 0.75 ? m_reduced : m_full;
}

// The first view drawn smoothly at the label's size costs a few times what
// one smooth scaling of the whole (small) view does: it is scaled once for
// each size it is drawn smoothly at, where that size is not large.
const QPixmap *ZoomLabel::first_view_scaled(QSize t)
{
    if (!m_full.isNull() || m_reduced.isNull() || qint64(t.width()) * t.height() > kFirstScaledArea)
        return nullptr;
    if (m_firstScaled.size() != t)
        m_firstScaled =
            QPixmap::fromImage(m_reduced.toImage().scaled(t, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return &m_firstScaled;
}

void ZoomLabel::paintEvent(QPaintEvent *event)
{
    const QPixmap *src = &source();
    if (src->isNull())
        return;
    const QRect cr = contentsRect();
    const QRect exposed = event->rect() & cr;
    const qreal dpr = devicePixelRatioF();
    const QSize t = target();
    // At its own size the image is drawn unscaled, one image pixel per device
    // pixel, also where a label of whole logical pixels is a device pixel off.
    const bool ownSize = src == &m_full && qAbs(src->width() - t.width()) <= 1 && qAbs(src->height() - t.height()) <= 1;
    bool smooth = !ownSize && src->size() != t;
    // A large scaled area is first drawn with the fast transform, so that a
    // zoom step is on screen within a frame; the smooth drawing follows once
    // the size has settled (or the copy at the new size replaces it).
    if (smooth && !m_fine && exposed.width() * dpr * exposed.height() * dpr > kSmoothArea) {
        smooth = false;
        m_coarse = true;
        if (!m_settle.isActive())
            m_settle.start();
    }
    m_fine = m_finePending = false;
    if (smooth) {
        if (const QPixmap *scaled = first_view_scaled(t)) {
            src = scaled;
            smooth = false;
        }
    }
    QPainter painter(this);
    painter.setClipRect(exposed);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Only the exposed part is filled; the rest of the label is never touched.
    const QRectF to = ownSize ? QRectF(QPointF(cr.topLeft()), QSizeF(src->size()) / dpr) : QRectF(cr);
    painter.drawPixmap(to, *src, QRectF(src->rect()));
}

void ZoomLabel::settled()
{
    if (!m_full.isNull() && copy_wanted(target()) && m_reduced.size() != target()) {
        start_reduction(); // its arrival repaints
        if (m_reducing)
            return;
    }
    if (m_coarse) {
        m_coarse = false;
        m_fine = m_finePending = true;
        update();
    }
}

void ZoomLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    want_reduced();
}

// One reduction at a time, started once the size has settled; when it ends
// the size of that moment is wanted next.
void ZoomLabel::want_reduced()
{
    if (m_full.isNull() || m_reducing)
        return;
    const QSize t = target();
    if (!copy_wanted(t) || m_reduced.size() == t) {
        if (!copy_wanted(t))
            m_reduced = QPixmap(); // drawn from the full image itself
        if (!m_coarse)
            m_settle.stop();
        return;
    }
    m_settle.start();
}

void ZoomLabel::start_reduction()
{
    if (m_full.isNull() || m_reducing)
        return;
    const QSize t = target();
    if (!copy_wanted(t) || m_reduced.size() == t)
        return;
    m_reducing = true;
    const QImage full = m_full.toImage();                    // shares the pixels
    const qint64 bytes = qint64(t.width()) * t.height() * 4; // the copy; the full image is held already
    kepo::run_image_job([full, t] { return full.scaled(t, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); }, bytes,
                        this, [this](QImage image) { reduced_ready(std::move(image)); });
}

void ZoomLabel::reduced_ready(QImage image)
{
    m_reducing = false;
    if (m_full.isNull())
        return;
    if (!image.isNull())
        m_reduced = QPixmap::fromImage(std::move(image));
    m_coarse = false;
    update();
    want_reduced();
}
