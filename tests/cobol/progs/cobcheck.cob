      * Reads one record of items the runtime wrote and checks each
      * value; the return code counts the items that did not hold it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBCHECK.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IN-FILE ASSIGN TO "check.bin"
               ORGANIZATION IS SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD IN-FILE.
       01 IN-REC.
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
       WORKING-STORAGE SECTION.
       01 BAD           PIC 9(4) VALUE 0.
       PROCEDURE DIVISION.
           OPEN INPUT IN-FILE.
           READ IN-FILE
               AT END DISPLAY "no record" MOVE 99 TO BAD
           END-READ.
           CLOSE IN-FILE.
           IF P-NEG NOT = -456
               DISPLAY "P-NEG " P-NEG
               ADD 1 TO BAD
           END-IF.
           IF P-POS NOT = -54321.09
               DISPLAY "P-POS " P-POS
               ADD 1 TO BAD
           END-IF.
           IF P-UNS NOT = 7
               DISPLAY "P-UNS " P-UNS
               ADD 1 TO BAD
           END-IF.
           IF P-NOSIGN NOT = 9081
               DISPLAY "P-NOSIGN " P-NOSIGN
               ADD 1 TO BAD
           END-IF.
           IF D-TRAIL NOT = -987
               DISPLAY "D-TRAIL " D-TRAIL
               ADD 1 TO BAD
           END-IF.
           IF D-LEAD NOT = -6
               DISPLAY "D-LEAD " D-LEAD
               ADD 1 TO BAD
           END-IF.
           IF D-TSEP NOT = 99.9
               DISPLAY "D-TSEP " D-TSEP
               ADD 1 TO BAD
           END-IF.
           IF D-LSEP NOT = -3210
               DISPLAY "D-LSEP " D-LSEP
               ADD 1 TO BAD
           END-IF.
           IF D-UNS NOT = 5
               DISPLAY "D-UNS " D-UNS
               ADD 1 TO BAD
           END-IF.
           IF B-U7 NOT = 9999999
               DISPLAY "B-U7 " B-U7
               ADD 1 TO BAD
           END-IF.
           IF B-S7 NOT = -7654321
               DISPLAY "B-S7 " B-S7
               ADD 1 TO BAD
           END-IF.
           IF B-SCALE NOT = -0.25
               DISPLAY "B-SCALE " B-SCALE
               ADD 1 TO BAD
           END-IF.
           IF B-S18 NOT = 876543210987654321
               DISPLAY "B-S18 " B-S18
               ADD 1 TO BAD
           END-IF.
           IF B-N4 NOT = 4321
               DISPLAY "B-N4 " B-N4
               ADD 1 TO BAD
           END-IF.
           IF B-N9 NOT = -987654321
               DISPLAY "B-N9 " B-N9
               ADD 1 TO BAD
           END-IF.
           MOVE BAD TO RETURN-CODE.
           STOP RUN.
