// The model's hooks: where the model, and the layers on it that call through it (expr, defs),
// reach up into the collector engine. Set by install_engine_hooks
// (collector/startup/engine_hooks.cpp), which the collector's start-up calls first; until
// then each does nothing, or the model's own work, and none is ever null.
#pragma once

struct curs;

// Called first by quitting (signal reset, "shut" to the communication entry); does nothing
// until the collector installs its steps.
extern void (*quitting_hook)(int code);

// Frees every cursor for del_curs (the collector's knows every record a cursor and its
// versions hold); until installed, the model's own release of each cursor.
extern void (*del_curs_hook)();
// Frees the clause records of one cursor (the collector's); does nothing until installed.
extern void (*del_curs_clauses_hook)(curs* c);

// Frees every distributor for del_distributor (the collector's); does nothing until
// installed.
extern int (*del_distributor_hook)();
