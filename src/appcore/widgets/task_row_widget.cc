#include "widgets/task_row_widget.h"

#include <initializer_list>

#include "theme/theme_css.h"

namespace tamlo::widgets {

namespace {

void flat(Gtk::Button& b, const std::string& name) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_name(name);
  b.set_focus_on_click(false);
  b.get_style_context()->add_class("tamlo-row-button");
}

}  // namespace

TaskRowWidget::TaskRowWidget() {
  set_app_paintable(true);
  set_visible_window(true);
  get_style_context()->add_class("tamlo-row");
  // Clear of the 30-pixel edge strips that lie over the list's sides.
  box_.set_margin_start(36);
  box_.set_margin_end(36);
  flat(check_, "tamlo-row-check");
  flat(star_, "tamlo-row-star");
  flat(delete_, "tamlo-row-delete");
  flat(open_, "tamlo-row-open");
  delete_.set_label("✕");
  delete_.set_tooltip_text("Delete");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-row-title");
  due_.set_xalign(0);
  due_.get_style_context()->add_class("tamlo-row-due");
  count_.get_style_context()->add_class("tamlo-row-count");
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(due_, false, false);
  box_.pack_start(check_, false, false);
  box_.pack_start(texts_, true, true);
  box_.pack_start(count_, false, false);
  box_.pack_start(star_, false, false);
  box_.pack_start(delete_, false, false);
  box_.pack_start(open_, false, false);
  add(box_);
  // bind() decides which of these show; a show_all() of a parent must not.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&check_, &due_, &count_, &star_, &delete_, &open_, &texts_}) {
    w->set_no_show_all(true);
  }
  title_.show();
  check_.signal_clicked().connect([this] {
    if (view_.onToggle) view_.onToggle();
  });
  delete_.signal_clicked().connect([this] {
    if (view_.onDelete) view_.onDelete();
  });
  star_.signal_clicked().connect([this] {
    if (view_.onFavorite) view_.onFavorite();
  });
  open_.signal_clicked().connect([this] {
    if (view_.onOpen) view_.onOpen();
  });
  signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button == 1 && view_.onOpen &&
        (view_.mode == TaskRowView::Mode::showDone || view_.mode == TaskRowView::Mode::pill ||
         view_.mode == TaskRowView::Mode::list)) {
      view_.onOpen();
      return true;
    }
    return false;
  });
  show_all();
}

void TaskRowWidget::bind(TaskRowView view) {
  view_ = std::move(view);
  using Mode = TaskRowView::Mode;
  const Mode m = view_.mode;
  const bool nodeRow = m == Mode::task || m == Mode::list || m == Mode::done;
  set_name(nodeRow ? "tamlo-row-" + view_.title : "tamlo-" + view_.key);
  // Names carry the title so that tests can find a row's controls.
  check_.set_name("tamlo-row-check-" + view_.title);
  star_.set_name("tamlo-row-star-" + view_.title);
  delete_.set_name("tamlo-row-delete-" + view_.title);
  open_.set_name("tamlo-row-open-" + view_.title);
  title_.set_text(view_.title);
  auto ctx = title_.get_style_context();
  if (m == Mode::done) {
    ctx->add_class("tamlo-row-done");
  } else {
    ctx->remove_class("tamlo-row-done");
  }
  // Lines under the rows stand on the page background, in its faint text.
  const std::string faint = theme::cssForegroundClass(theme::PaletteRole::textFaint);
  if (m == Mode::showDone || m == Mode::pill) {
    ctx->add_class("tamlo-row-line");
    ctx->add_class(faint);
  } else {
    ctx->remove_class("tamlo-row-line");
    ctx->remove_class(faint);
  }
  check_.set_visible(m == Mode::task || m == Mode::done || m == Mode::list);
  check_.set_label(m == Mode::done ? "✔" : "○");
  check_.set_sensitive(view_.editable);
  due_.set_visible(!view_.dueText.empty() && nodeRow);
  due_.set_text((view_.recurring ? "↻ " : "") + view_.dueText);
  if (view_.dueOverdue) {
    due_.get_style_context()->add_class("tamlo-row-overdue");
  } else {
    due_.get_style_context()->remove_class("tamlo-row-overdue");
  }
  count_.set_visible(m == Mode::list && view_.openChildren > 0);
  count_.set_text(std::to_string(view_.openChildren));
  star_.set_visible(nodeRow);
  star_.set_label(view_.favorite ? "★" : "☆");
  star_.set_sensitive(view_.editable);
  delete_.set_visible(nodeRow);
  delete_.set_sensitive(view_.editable);
  open_.set_visible(m == Mode::list);
  open_.set_label("›");
  texts_.set_visible(m != Mode::divider);
  queue_draw();
}

bool TaskRowWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const uint32_t c = view_.color;
  const double w = get_allocated_width(), h = get_allocated_height();
  cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                      ((c >> 24) & 0xFF) / 255.0);
  if (view_.mode == TaskRowView::Mode::pill) {
    cr->set_source_rgba(1, 1, 1, 0.5);
    cr->set_line_width(1);
    cr->rectangle(w / 2 - 110, 10, 220, h - 20);
    cr->stroke();
  } else if (view_.mode != TaskRowView::Mode::showDone) {
    cr->rectangle(0, 0, w, h);
    cr->fill();
  }
  if (view_.highlighted) {
    cr->set_source_rgba(1, 1, 1, 0.7);
    cr->set_line_width(2);
    cr->rectangle(1, 1, w - 2, h - 2);
    cr->stroke();
  }
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace tamlo::widgets
