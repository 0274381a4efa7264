; RESTIME.DB2
; VelmorantPlayer arrangement knowledge base: cadence time-chart file, minor-key set.
; The arrangement engine loads the first 16384 bytes of this file as text at the start
; of every arrangement; the file must exist, its contents are not interpreted.
