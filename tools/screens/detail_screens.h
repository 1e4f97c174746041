// The detail page's harness screens.
#pragma once

namespace tamlo::ui {

// "detail-page": one task's detail page over a fixture
// ({"title": "…", "notes": [Delta text, …], "details": Delta text,
//   "multi": bool, "observer": bool, "dueInHours": n, "color": "#rrggbb"}); idempotent.
void registerDetailScreens();

}  // namespace tamlo::ui
