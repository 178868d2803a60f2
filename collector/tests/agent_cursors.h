// The cursors the shared-memory agent runs ask zemcoll for: AGENT1 to AGENT4, AGENTk the k
// rows of table ak (so an answer shows whose it is), and RQ, the rows of t1 that zovprobe
// asks for beside them; each collected every `interval` seconds by class 1. The set ends
// open: a run adds its own cursors and the closing "end;".
#pragma once

#include <string>

inline std::string agent_cursors(int interval) {
    const std::string every = "  interval " + std::to_string(interval) + ";\n";
    std::string text;
    for (int k = 1; k <= 4; ++k) {
        const std::string name = "AGENT" + std::to_string(k);
        text += "cursor " + name + ";\n  INSERT INTO " + name +
                " (N) VALUES (:INT!N);\n  insert_select select n from a" + std::to_string(k) +
                ";\n" + every + "  limit 10;\n  class 1;\n";
    }
    return text +
           "cursor RQ;\n  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
           "  insert_select select name, num from t1;\n" +
           every + "  limit 10;\n  class 1;\n";
}
