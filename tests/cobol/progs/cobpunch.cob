      * Writes display items whose sign is overpunched on the first or
      * the last digit (built with the EBCDIC sign convention).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBPUNCH.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OUT-FILE ASSIGN TO "punch.bin"
               ORGANIZATION IS SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD OUT-FILE.
       01 OUT-REC.
          05 T-NEG      PIC S9(3).
          05 T-POS      PIC S9(3).
          05 L-NEG      PIC S9(3) SIGN LEADING.
          05 L-POS      PIC S9(3) SIGN LEADING.
          05 T-ZERO     PIC S9(2).
          05 T-NEGZ     PIC S9(2)V9.
       PROCEDURE DIVISION.
           OPEN OUTPUT OUT-FILE.
           MOVE -105 TO T-NEG.
           MOVE 105 TO T-POS.
           MOVE -105 TO L-NEG.
           MOVE 105 TO L-POS.
           MOVE 0 TO T-ZERO.
           MOVE -1.0 TO T-NEGZ.
           WRITE OUT-REC.
           CLOSE OUT-FILE.
           STOP RUN.
