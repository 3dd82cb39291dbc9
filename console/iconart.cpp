// iconart.cpp - the pictograms of the icon strips, each a few plain shapes on a 16-unit grid.
#include "console/iconart.h"

#include "platform/ui/imagelist.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace vorlix::console {
namespace {

// Paints one icon of a strip as a small image, from rectangles, ellipses and lines placed on a
// grid of 16 by 16 units. DrawIconCell makes a transparent image, scales the painter so that the
// grid fills it, lets Draw choose the picture by column number, and then turns each pixel either
// opaque or into the strips' transparent colour. Draw builds the pictures from the shape and badge
// helpers, which share the painter's pen and brush: a helper leaves its last setting behind, so
// Outline or Stroke has to come before the shapes that depend on it. Later shapes cover earlier
// ones, which makes the drawing order part of the picture.
const QColor kInk(40, 40, 48);
const QColor kPaper(250, 250, 244);
const QColor kEnvelope(255, 246, 200);
const QColor kBlue(40, 90, 170);
const QColor kLightBlue(130, 175, 230);
const QColor kRed(200, 40, 40);
const QColor kYellow(240, 200, 40);
const QColor kGrey(160, 160, 170);
const QColor kDarkGrey(90, 90, 100);
const QColor kGreen(30, 140, 70);
const QColor kBrown(150, 100, 50);
const QColor kSkin(240, 190, 140);

// ---- shapes ----------------------------------------------------------------------------------

void Outline(QPainter& p, const QColor& fill, qreal width = 1.0) {
    // The pen width is in grid units and grows with the painter's scale: width 1 is one pixel in a
    // 16-pixel cell and two in a 32-pixel one. Square caps and mitred joins keep the corners of
    // boxes sharp.
    p.setPen(QPen(kInk, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(fill);
}

// Clearing the brush matters for closed shapes drawn afterwards: Globe relies on it to draw its
// inner ellipse without painting over the sphere.
void Stroke(QPainter& p, const QColor& colour, qreal width) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

void Envelope(QPainter& p, const QRectF& r, const QColor& fill = kEnvelope) {
    Outline(p, fill);
    p.drawRect(r);
    // The flap's tip lies 60 percent down the envelope. For the rectangle (1, 3, 14, 10) it is at
    // x 8, y 9. A polyline is never filled, so the envelope's colour stays visible on both sides
    // of it.
    const QPointF flap[] = {r.topLeft(), QPointF(r.center().x(), r.top() + r.height() * 0.6),
                            r.topRight()};
    p.drawPolyline(flap, 3);
}

// Draws a sheet with its upper right corner folded and the given number of text lines. Zero lines
// is valid and leaves the sheet blank, as the properties picture needs. The painter is left with
// the line colour's pen and no brush.
void Page(QPainter& p, const QRectF& r, int lines, const QColor& lineColour = kGrey) {
    const qreal fold = r.width() * 0.3;
    const QPointF outline[] = {r.topLeft(), QPointF(r.right() - fold, r.top()),
                               QPointF(r.right(), r.top() + fold), r.bottomRight(), r.bottomLeft()};
    Outline(p, kPaper);
    p.drawPolygon(outline, 5);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    Stroke(p, lineColour, 1.0);
    // Dividing by lines + 1 leaves a gap above the first and below the last line, and keeps the
    // divisor at 1 for zero lines. A sheet 14 high and 12 wide at top 1 with 3 lines has fold 3.6
    // and step 2.1, so the lines fall at 6.7, 8.8 and 10.9, rounded to 7, 9 and 11.
    const qreal step = (r.height() - fold - 2) / (lines + 1);
    for (int i = 1; i <= lines; ++i) {
        const qreal y = std::round(r.top() + fold + i * step);
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    }
}

// A head and shoulders; unit scales the 8-unit-high figure.
void Person(QPainter& p, qreal cx, qreal top, qreal unit, const QColor& shirt) {
    Outline(p, shirt);
    QPainterPath body;
    const QRectF shoulders(cx - 3.5 * unit, top + 4.5 * unit, 7 * unit, 7 * unit);
    body.moveTo(shoulders.left(), shoulders.center().y());
    // Qt counts angles counter-clockwise, so a sweep of -180 from the left runs over the top to
    // the right and gives the upper half of the circle. Closing the path adds the flat base at top
    // + 8 * unit; with top 1 and unit 1.55 that is 13.4. The moveTo before it starts exactly where
    // the arc begins, which avoids a stray joining line.
    body.arcTo(shoulders, 180, -180);
    body.closeSubpath();
    p.drawPath(body);
    Outline(p, kSkin);
    // The head reaches down to 4.7 units while the shoulders begin at 4.5, so it is drawn last to
    // overlap them.
    p.drawEllipse(QPointF(cx, top + 2.5 * unit), 2.2 * unit, 2.2 * unit);
}

void Tower(QPainter& p, const QRectF& r) {
    Outline(p, kGrey);
    p.drawRect(r);
    Stroke(p, kDarkGrey, 1.0);
    for (qreal y : {r.top() + 3, r.top() + 5}) {
        p.drawLine(QPointF(r.left() + 1.5, y), QPointF(r.right() - 1.5, y));
    }
    Outline(p, QColor(60, 200, 90));
    p.drawRect(QRectF(r.left() + 1.5, r.bottom() - 3, 1.5, 1.5));
}

// The position is fixed and fills most of the grid; callers choose just the two colours, which is
// the whole difference between the user's and the postmaster's mailbox.
void Mailbox(QPainter& p, const QColor& body, const QColor& flag) {
    Outline(p, kBrown);
    p.drawRect(QRectF(7, 10, 2, 5));
    Outline(p, body);
    QPainterPath box;
    box.moveTo(2, 10);
    box.lineTo(2, 6);
    // The quarter turn runs from (2, 6) to (6, 2) and rounds the upper left corner; the other
    // corners stay square.
    box.arcTo(QRectF(2, 2, 8, 8), 180, -90);
    box.lineTo(12, 2);
    box.lineTo(13, 2);
    box.lineTo(13, 10);
    box.closeSubpath();
    p.drawPath(box);
    Stroke(p, kInk, 1.0);
    p.drawLine(QPointF(5, 6), QPointF(9, 6));
    Outline(p, flag);
    p.drawLine(QPointF(14, 8), QPointF(14, 1));
    p.drawRect(QRectF(14, 1, 1.5, 2.5));
}

// The stand hangs 2 units below the given rectangle, so callers must leave that room: a screen
// ending at y 12 gives a picture ending at 14.
void Monitor(QPainter& p, const QRectF& screen) {
    Outline(p, kDarkGrey);
    p.drawRect(screen);
    Outline(p, kLightBlue);
    p.drawRect(screen.adjusted(1.5, 1.5, -1.5, -1.5));
    Outline(p, kDarkGrey);
    p.drawRect(QRectF(screen.center().x() - 2, screen.bottom(), 4, 2));
}

void Globe(QPainter& p, const QRectF& r) {
    Outline(p, kLightBlue);
    p.drawEllipse(r);
    Stroke(p, kBlue, 1.0);
    // Insetting both sides by 30 percent leaves a meridian 40 percent as wide as the globe: 5.6
    // units for a globe of 14.
    p.drawEllipse(r.adjusted(r.width() * 0.3, 0, -r.width() * 0.3, 0));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

void Newspaper(QPainter& p, const QRectF& r) {
    Outline(p, kPaper);
    p.drawRect(r);
    Outline(p, kInk);
    p.drawRect(QRectF(r.left() + 1.5, r.top() + 1.5, r.width() - 3, 2));
    Stroke(p, kGrey, 1.0);
    const qreal middle = r.center().x();
    // Rows of text in two columns, 2 units apart, with a gap of 2 units around the middle. The
    // number of rows follows from the height: a paper from y 2 to 14 gets rows at 7.5, 9.5 and
    // 11.5, and 13.5 is left out because the limit is exclusive.
    for (qreal y = r.top() + 5.5; y < r.bottom() - 0.5; y += 2) {
        p.drawLine(QPointF(r.left() + 1.5, y), QPointF(middle - 1, y));
        p.drawLine(QPointF(middle + 1, y), QPointF(r.right() - 1.5, y));
    }
}

void Phone(QPainter& p) {
    // The body with its dial, and the handset resting on top.
    Outline(p, kDarkGrey);
    const QPointF body[] = {QPointF(4, 8), QPointF(12, 8), QPointF(14.5, 14.5), QPointF(1.5, 14.5)};
    p.drawPolygon(body, 4);
    Outline(p, kPaper);
    p.drawEllipse(QPointF(8, 11.5), 2, 2);
    Stroke(p, kDarkGrey, 3.0);
    // drawArc takes sixteenths of a degree, hence the factors of 16. The arc spans 30 to 150
    // degrees, which is the top of the ellipse, and the two rounded ends drawn next cover where it
    // stops.
    p.drawArc(QRectF(2.5, 3, 11, 8), 30 * 16, 120 * 16);
    Outline(p, kDarkGrey);
    p.drawRoundedRect(QRectF(0.5, 4.5, 4, 3), 1, 1);
    p.drawRoundedRect(QRectF(11.5, 4.5, 4, 3), 1, 1);
}

// The gap pulls the two halves apart. With 0 the prongs end at x 8, where the socket begins; with
// 2 they end at 7.4 and the socket runs from 10 to 16, the edge of the grid, so a larger gap would
// be cut off.
void Plug(QPainter& p, const QColor& colour, qreal gap) {
    Outline(p, colour);
    p.drawRect(QRectF(1, 6, 5, 4));
    Stroke(p, kInk, 1.0);
    p.drawLine(QPointF(6, 7), QPointF(8 - gap * 0.3, 7));
    p.drawLine(QPointF(6, 9), QPointF(8 - gap * 0.3, 9));
    Outline(p, colour);
    p.drawRect(QRectF(8 + gap, 5, 6, 6));
}

// ---- badges (the lower right quarter) --------------------------------------------------------

void Tick(QPainter& p) {
    Stroke(p, kGreen, 2.0);
    const QPointF tick[] = {QPointF(9.5, 11.5), QPointF(11.5, 13.5), QPointF(15, 9)};
    p.drawPolyline(tick, 3);
}

void Clock(QPainter& p, const QPointF& centre, qreal radius) {
    Outline(p, kPaper);
    p.drawEllipse(centre, radius, radius);
    Stroke(p, kInk, 1.0);
    // The y axis points down, so the negative offset is the hand pointing up; with the other
    // pointing right the clock shows three.
    p.drawLine(centre, centre + QPointF(0, -radius * 0.7));
    p.drawLine(centre, centre + QPointF(radius * 0.6, 0));
}

void Warning(QPainter& p) {
    Outline(p, kYellow);
    const QPointF triangle[] = {QPointF(12, 8), QPointF(15.5, 15), QPointF(8.5, 15)};
    p.drawPolygon(triangle, 3);
    Stroke(p, kInk, 1.0);
    p.drawLine(QPointF(12, 10.5), QPointF(12, 12.5));
    // The round cap set by Stroke makes this single point a dot as wide as the pen.
    p.drawPoint(QPointF(12, 14));
}

void Dot(QPainter& p, const QColor& colour) {
    Outline(p, colour);
    p.drawEllipse(QPointF(12.5, 12.5), 2.3, 2.3);
}

// An exclamation mark at the left edge, ending at x 2.5. It leaves the painter without a pen, so
// the next shape must set its own; in Message the envelope does so.
void PriorityBar(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawRect(QRectF(0.5, 2, 2, 8));
    p.drawRect(QRectF(0.5, 11.5, 2, 2));
}

// The two points must differ, because the direction is divided by its length. It works at any
// angle, since the head is built from the unit vector and its perpendicular.
void Arrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour) {
    Stroke(p, colour, 2.0);
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    const QPointF unit = d / length;
    const QPointF normal(-unit.y(), unit.x());
    // The shaft stops 2 units before the tip so that its round cap disappears under the head. From
    // (1.5, 5) to (14.5, 5) it ends at x 12.5, and the head has its corners at (11, 7.5) and (11,
    // 2.5).
    p.drawLine(from, to - unit * 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QPointF head[] = {to, to - unit * 3.5 + normal * 2.5, to - unit * 3.5 - normal * 2.5};
    p.drawPolygon(head, 3);
}

// A message row: the envelope, moved right to make room for the priority bar, with its badge.
void Message(QPainter& p, bool high, void (*badge)(QPainter&)) {
    if (high) {
        PriorityBar(p);
    }
    // Both envelopes end at x 15 and y 12; just the left edge moves. The badge therefore sits at
    // the same place on either, and it is drawn afterwards to lie on top.
    Envelope(p, high ? QRectF(3.5, 3, 11.5, 9) : QRectF(1, 3, 14, 9));
    if (badge != nullptr) {
        badge(p);
    }
}

// Wraps Dot in the signature that Message takes for a badge, a function with the painter as its
// sole argument; ClockBadge does the same for Clock.
void GreyDot(QPainter& p) {
    Dot(p, kGrey);
}
void ClockBadge(QPainter& p) {
    Clock(p, QPointF(12.5, 12.5), 3);
}

// ---- the pictures by column ------------------------------------------------------------------

void Draw(QPainter& p, int column) {
    // Columns 0 to 55 have a picture. Another number, negative ones included, reaches the default
    // and draws nothing, and DrawIconCell then returns a cell filled with the transparent colour.
    switch (column) {
    case 0: // the server
        Tower(p, QRectF(4, 1, 8, 14));
        break;
    case 1: // a live connection
        Arrow(p, QPointF(1.5, 5), QPointF(14.5, 5), kBlue);
        Arrow(p, QPointF(14.5, 11), QPointF(1.5, 11), kGreen);
        break;
    case 2: // mail services
        Tower(p, QRectF(10, 1, 5, 14));
        Envelope(p, QRectF(1, 5, 10, 7));
        break;
    case 3: // remote POP3 mailboxes
        Globe(p, QRectF(1, 1, 10, 10));
        Envelope(p, QRectF(6, 8, 9, 6));
        break;
    case 4: // a folder
        Outline(p, kYellow);
        p.drawRect(QRectF(1, 3, 6, 2));
        p.drawRect(QRectF(1, 5, 14, 9));
        break;
    case 5: // a message
        Envelope(p, QRectF(1, 3, 14, 10));
        break;
    case 6: // information
        Outline(p, kBlue);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // The dot and stem of the letter are plain filled boxes; with the ink pen still set they
        // would get a dark border.
        p.setPen(Qt::NoPen);
        p.setBrush(kPaper);
        p.drawRect(QRectF(7, 3.5, 2, 2));
        p.drawRect(QRectF(7, 7, 2, 6));
        break;
    case 7: // dial-up
        Phone(p);
        break;
    case 8: // a user mailbox
        Mailbox(p, kBlue, kRed);
        break;
    case 9: // a newsgroup
        Page(p, QRectF(2, 1, 12, 14), 3);
        // Page ends with a grey pen and no brush, so the heading box needs its own Outline to be
        // filled. It ends at y 5, above the first text line at 7.
        Outline(p, kBlue);
        p.drawRect(QRectF(4, 3, 5, 2));
        break;
    case 10: // the postmaster's mailbox
        Mailbox(p, kRed, kYellow);
        break;
    case 11: // a connected computer
        Monitor(p, QRectF(1, 2, 14, 10));
        break;
    case 12: // a person
        Person(p, 8, 1, 1.55, kBlue);
        break;
    case 13: // a mailing list
        // The envelopes step 2 units left and 3 down, and the last one drawn is in front.
        Envelope(p, QRectF(5, 1, 10, 7));
        Envelope(p, QRectF(3, 4, 10, 7));
        Envelope(p, QRectF(1, 7, 10, 7));
        break;
    case 14: // a finger record
        Outline(p, kPaper);
        p.drawRect(QRectF(1, 3, 14, 10));
        Person(p, 4.5, 4, 0.85, kRed);
        Stroke(p, kGrey, 1.0);
        for (qreal y : {6.0, 8.0, 10.0}) {
            p.drawLine(QPointF(9, y), QPointF(13, y));
        }
        break;
    case 15: // a mail group
        Person(p, 5, 2, 1.2, kGreen);
        Person(p, 10.5, 3.5, 1.3, kBlue);
        break;
    case 16: // news
        Newspaper(p, QRectF(1, 2, 14, 12));
        break;
    case 17: // a news article
        Page(p, QRectF(2, 1, 12, 14), 5);
        break;
    case 18: // a news host
        Tower(p, QRectF(1, 1, 6, 14));
        Newspaper(p, QRectF(6, 5, 9, 10));
        break;
    case 19: // an archive
        Outline(p, kBrown);
        p.drawRect(QRectF(2, 1, 12, 14));
        p.drawLine(QPointF(2, 5.5), QPointF(14, 5.5));
        p.drawLine(QPointF(2, 10), QPointF(14, 10));
        Outline(p, kYellow);
        // The handles sit 1.5 units below the top of each drawer, which begin at y 1, 5.5 and 10.
        for (qreal y : {2.5, 7.0, 11.5}) {
            p.drawRect(QRectF(6, y, 4, 1.5));
        }
        break;
    // The braces are required: C++ forbids a jump to a later case label past an initialised local
    // such as the array below. The other cases that declare arrays have them for the same reason.
    case 20: { // the local mail stores
        Envelope(p, QRectF(3, 1, 10, 7));
        Outline(p, kLightBlue);
        const QPointF tray[] = {QPointF(1, 8),  QPointF(4, 8),  QPointF(5, 10),  QPointF(11, 10),
                                QPointF(12, 8), QPointF(15, 8), QPointF(15, 14), QPointF(1, 14)};
        p.drawPolygon(tray, 8);
        break;
    }
    case 21: // the web
        Globe(p, QRectF(1, 1, 14, 14));
        break;
    case 22: // a schedule
        Clock(p, QPointF(8, 8), 6.5);
        break;
    case 23: // a connection coming in
        Monitor(p, QRectF(6, 2, 9, 9));
        // The arrow's tip at x 9 lies inside the screen, so it must follow the monitor. The
        // outgoing picture starts its arrow on the screen instead.
        Arrow(p, QPointF(0.5, 6.5), QPointF(9, 6.5), kGreen);
        break;
    case 24: // a connection going out
        Monitor(p, QRectF(1, 2, 9, 9));
        Arrow(p, QPointF(6, 6.5), QPointF(15, 6.5), kBlue);
        break;
    case 25: // a password
        Outline(p, kYellow);
        p.drawEllipse(QRectF(1, 4, 7, 7));
        p.drawRect(QRectF(8, 6.5, 7, 2));
        p.drawRect(QRectF(11, 8.5, 1.5, 2.5));
        p.drawRect(QRectF(13.5, 8.5, 1.5, 2));
        // The hole in the key is painted in the paper colour, not cut out, so it stays pale on any
        // background.
        Outline(p, kPaper);
        p.drawEllipse(QRectF(3, 6.5, 2, 2));
        break;
    case 26: // a POP3 account
        Envelope(p, QRectF(1, 1, 11, 8));
        Arrow(p, QPointF(12, 6), QPointF(12, 15), kBlue);
        break;
    case 27: // a script
        Page(p, QRectF(2, 1, 12, 14), 5, kGreen);
        break;
    case 28: // web crawlers
        Globe(p, QRectF(1, 1, 11, 11));
        Outline(p, kPaper, 1.5);
        p.drawEllipse(QRectF(8, 8, 5, 5));
        Stroke(p, kBrown, 2.0);
        p.drawLine(QPointF(12.5, 12.5), QPointF(15, 15));
        break;
    case 29: // dialling
        Phone(p);
        Stroke(p, kRed, 1.0);
        for (qreal x : {1.5, 14.5}) {
            p.drawLine(QPointF(x, 0.5), QPointF(x, 2.5));
        }
        p.drawLine(QPointF(6, 0.5), QPointF(10, 0.5));
        break;
    case 30: // offline
        Plug(p, kRed, 2);
        break;
    case 31: // outgoing mail
        Envelope(p, QRectF(1, 1, 11, 8));
        Arrow(p, QPointF(4, 12.5), QPointF(15, 12.5), kGreen);
        break;
    case 32: // online
        Plug(p, kGreen, 0);
        break;
    case 33: { // running a script
        Outline(p, kYellow);
        const QPointF bolt[] = {QPointF(9, 1),  QPointF(3, 9),  QPointF(7.5, 9),
                                QPointF(6, 15), QPointF(13, 6), QPointF(8.5, 6)};
        p.drawPolygon(bolt, 6);
        break;
    }
    case 34: // properties
        Page(p, QRectF(2, 1, 12, 14), 0);
        // Each row needs a filled box and then a coloured line, so pen and brush are set again in
        // every pass.
        for (qreal y : {5.0, 8.5, 12.0}) {
            Outline(p, kPaper);
            p.drawRect(QRectF(4, y - 1, 2, 2));
            Stroke(p, kBlue, 1.0);
            p.drawLine(QPointF(7.5, y), QPointF(11, y));
        }
        break;
    case 35: // delete
        Stroke(p, kRed, 3.0);
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case 36: // search
        Stroke(p, kBrown, 2.5);
        // The handle comes first so that the lens covers its rounded end.
        p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
        Outline(p, kLightBlue, 1.5);
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        break;
    // Messages in a user mailbox, plain and then of high priority: new, flagged, ready,
    // delayed, delay reported.
    case 37:
    // Columns 37 to 41 and 42 to 46 hold the same five states in the same order, so a state's
    // high-priority picture is 5 columns further on. The comparison tells which label was taken:
    // 39 is a plain envelope with a tick, 44 the same with the priority bar.
    case 42:
        Message(p, column == 42, nullptr);
        break;
    case 38:
    case 43:
        Message(p, column == 43, GreyDot);
        break;
    case 39:
    case 44:
        Message(p, column == 44, Tick);
        break;
    case 40:
    case 45:
        Message(p, column == 45, ClockBadge);
        break;
    case 41:
    case 46:
        Message(p, column == 46, Warning);
        break;
    case 47: // a high-priority message
        // The same drawing as column 42, with a red square added over the envelope's corner.
        Message(p, true, nullptr);
        Outline(p, kRed);
        p.drawRect(QRectF(11, 10, 4, 4));
        break;
    case 48: // a report
        Page(p, QRectF(2, 1, 11, 14), 3, kRed);
        Tick(p);
        break;
    case 49: { // waiting
        Outline(p, kYellow);
        // The points run once around the glass, with the waist between x 7.2 and 8.8; changing
        // their order would make the outline cross itself.
        const QPointF glass[] = {QPointF(3, 1),   QPointF(13, 1), QPointF(8.8, 8),
                                 QPointF(13, 15), QPointF(3, 15), QPointF(7.2, 8)};
        p.drawPolygon(glass, 6);
        break;
    }
    case 50: // a web crawler
        Stroke(p, kInk, 1.0);
        // Four legs a side fan out from the centre to x 1.5 and 14.5. The body is drawn over them
        // to hide where they meet.
        for (int side : {-1, 1}) {
            for (qreal y : {4.0, 7.0, 10.0, 13.0}) {
                p.drawLine(QPointF(8, 8), QPointF(8 + side * 6.5, y));
            }
        }
        Outline(p, kDarkGrey);
        p.drawEllipse(QRectF(5, 4, 6, 8));
        break;
    case 51: // a crawler's web file
        Page(p, QRectF(1, 1, 11, 14), 3);
        Globe(p, QRectF(8, 8, 7, 7));
        break;
    case 52: // users
        Person(p, 4, 1, 1.0, kGreen);
        Person(p, 12, 1, 1.0, kRed);
        Person(p, 8, 4, 1.3, kBlue);
        break;
    case 53: // subscriptions
        Newspaper(p, QRectF(1, 1, 12, 11));
        Tick(p);
        break;
    case 54: { // active connections
        const QPointF nodes[] = {QPointF(8, 3.5), QPointF(3.5, 12), QPointF(12.5, 12)};
        Stroke(p, kDarkGrey, 1.5);
        p.drawLine(nodes[0], nodes[1]);
        p.drawLine(nodes[1], nodes[2]);
        p.drawLine(nodes[2], nodes[0]);
        Outline(p, kLightBlue);
        // The nodes follow the links so that their discs cover the line ends.
        for (const QPointF& node : nodes) {
            p.drawEllipse(node, 2.5, 2.5);
        }
        break;
    }
    case 55: // outgoing news
        Newspaper(p, QRectF(1, 1, 11, 9));
        Arrow(p, QPointF(4, 13), QPointF(15, 13), kGreen);
        break;
    default:
        break;
    }
}

} // namespace

// Returns a square image of size by size pixels in which every pixel is opaque; the transparent
// parts carry the strips' key colour instead of an alpha value.
QImage DrawIconCell(int column, int size) {
    QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted and read.
        QPainter painter(&drawn);
        // At 16 pixels one grid unit is one pixel, and smoothing would blur the thin lines; larger
        // cells gain from it. Alpha values between 0 and 255 arise mainly from this smoothing.
        painter.setRenderHint(QPainter::Antialiasing, size > 16);
        painter.scale(size / 16.0, size / 16.0);
        Draw(painter, column);
    }
    // Every pixel becomes opaque or the transparent colour: the image lists know no partial
    // transparency, and a blend with lime green would tint the edges.
    QImage cell = drawn.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = platform::ui::StripTransparentColour().rgb();
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // Half coverage decides: alpha 127 becomes transparent, alpha 128 becomes solid.
            if (qAlpha(line[x]) < 128) {
                line[x] = key;
            } else if ((line[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu)) {
                // A drawn pixel that happens to have the key colour would vanish in the strip, so
                // it gets a green one step away from lime. The comparison masks out alpha because
                // the drawn pixel may be partly transparent here.
                line[x] = qRgb(0, 254, 0);
            } else {
                // qRgb sets alpha to 255 and so makes the pixel opaque without changing its
                // colour.
                line[x] = qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
            }
        }
    }
    return cell;
}

} // namespace vorlix::console
