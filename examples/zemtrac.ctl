;; Trace switches of the example installation: none is on. trace, tracem and traced write
;; their cursor's work to the log at each collection; show_cursor shows the cursor (its
;; host table and columns) once, when it builds its next row after this file was read, at
;; start-up and again after each zovprobe RETRACE, not at each run or request. While any
;; switch of this file is on (show_cursor too), every request for any cursor logs a
;; CPR1885T line (the data block built for it). To show the server counters once, take the
;; two semicolons away from the next line.
;; show_cursor SRVSTAT;
end;
