// The texts of the door that more than one file sends.
#ifndef TALVO_GAME_TEXTS_H_
#define TALVO_GAME_TEXTS_H_

namespace game::texts {

constexpr const char* kMenuPromptAnsi =
    "\r      \x1b[0;1;33m<\x1b[0;1;31mP\x1b[0;1;33m>lay   <\x1b[0;1;31mT\x1b[0;1;33m>op Ten   "
    "<\x1b[0;1;31mE\x1b[0;1;33m>xit  > \x1b[0m";
constexpr const char* kMenuPromptPlain = "\r      <P>lay   <T>op Ten   <E>xit   > ";
constexpr const char* kCommandLineError = "\rError in command line parameter!  Notify Sysop";

}  // namespace game::texts

#endif  // TALVO_GAME_TEXTS_H_
