// The second window the program creates at start: empty, never shown,
// alive until the program ends.
#pragma once

#include <QWidget>

namespace corvant::shell {

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* owner = nullptr);
};

extern TForm1* Form1;

}  // namespace corvant::shell
