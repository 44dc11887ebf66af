      * Writes one record of items holding known values, for the runtime
      * to read back: packed, packed without sign, display with trailing
      * and leading signs, separate signs, big-endian and native binary.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBWRITE.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OUT-FILE ASSIGN TO "items.bin"
               ORGANIZATION IS SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD OUT-FILE.
       01 OUT-REC.
          05 P-NEG      PIC S9(3) COMP-3.
          05 P-POS      PIC S9(5)V99 COMP-3.
          05 P-UNS      PIC 9(3) COMP-3.
          05 P-NOSIGN   PIC 9(4) COMP-6.
          05 D-TRAIL    PIC S9(3).
          05 D-LEAD     PIC S9(3) SIGN LEADING.
          05 D-TSEP     PIC S9(3)V9 SIGN TRAILING SEPARATE.
          05 D-LSEP     PIC S9(4) SIGN LEADING SEPARATE.
          05 D-UNS      PIC 9(5).
          05 B-U7       PIC 9(7) COMP.
          05 B-S7       PIC S9(7) COMP.
          05 B-SCALE    PIC S9(2)V9(2) COMP.
          05 B-S18      PIC S9(18) COMP.
          05 B-N4       PIC S9(4) COMP-5.
          05 B-N9       PIC S9(9) COMP-5.
       PROCEDURE DIVISION.
           OPEN OUTPUT OUT-FILE.
           MOVE -123 TO P-NEG.
           MOVE 12345.67 TO P-POS.
           MOVE 123 TO P-UNS.
           MOVE 1234 TO P-NOSIGN.
           MOVE -105 TO D-TRAIL.
           MOVE -105 TO D-LEAD.
           MOVE -12.5 TO D-TSEP.
           MOVE 42 TO D-LSEP.
           MOVE 9876 TO D-UNS.
           MOVE 1234567 TO B-U7.
           MOVE -1234567 TO B-S7.
           MOVE 1.5 TO B-SCALE.
           MOVE -123456789012345678 TO B-S18.
           MOVE -1234 TO B-N4.
           MOVE 123456789 TO B-N9.
           WRITE OUT-REC.
           CLOSE OUT-FILE.
           STOP RUN.
