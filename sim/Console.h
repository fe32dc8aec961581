#pragma once

#include <string>

namespace sim {

class TwsSimulator;

// The demo simulator's commands, typed on its standard input, so that a trader can rehearse
// a firing on purpose: move a price, hold and release fills, drop the link, send TWS's
// warnings. One line in, one answer out; nothing typed can stop the simulator but "quit".
class Console {
public:
    explicit Console(TwsSimulator& sim) : sim_(sim) {}

    // Runs one line and returns what to show for it (one line or more, each ending in '\n').
    std::string Run(const std::string& line);

    // Whether the prices stand still ("freeze") rather than wander.
    bool Frozen() const { return frozen_; }
    // Whether "quit" was typed.
    bool Quit() const { return quit_; }

    static const char* Help();

private:
    // The instrument of that symbol (any case), or 0 when the demo account has none.
    int Find(const std::string& symbol) const;

    TwsSimulator& sim_;
    bool frozen_ = false;
    bool quit_ = false;
};

} // namespace sim
