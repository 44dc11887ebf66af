      * Calls the by-reference value entries the way a COBOL program
      * does (every argument BY REFERENCE, text in blank-padded PIC X
      * fields, lengths and numbers in COMP-5 items) and checks what
      * they wrote; the return code counts the checks that failed.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBECO.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 BAD           PIC 9(4) VALUE 0.
       01 WS.
          05 MM         PIC S9(9) COMP-5 VALUE 12.
          05 DD         PIC S9(9) COMP-5 VALUE 31.
          05 YY         PIC S9(9) COMP-5 VALUE 1999.
          05 BIGYY      PIC S9(9) COMP-5 VALUE 67560.
          05 DN         PIC S9(9) COMP-5 VALUE 0.
          05 RC         PIC S9(9) COMP-5 VALUE 0.
          05 M2         PIC S9(9) COMP-5 VALUE 0.
          05 D2         PIC S9(9) COMP-5 VALUE 0.
          05 Y2         PIC S9(9) COMP-5 VALUE 0.
          05 PIC-TEXT   PIC X(12) VALUE "mmm dd, yyyy".
          05 PIC-LEN    PIC S9(9) COMP-5 VALUE 12.
          05 LONG-LEN   PIC S9(9) COMP-5 VALUE 257.
          05 OUT30      PIC X(30) VALUE ALL "?".
          05 LEN30      PIC S9(9) COMP-5 VALUE 30.
          05 OUT5       PIC X(5) VALUE ALL "?".
          05 LEN5       PIC S9(9) COMP-5 VALUE 5.
          05 IS-INTV    PIC S9(9) COMP-5 VALUE 1.
          05 IS-DTIME   PIC S9(9) COMP-5 VALUE 0.
          05 QTEXT      PIC X(30) VALUE "day(5) to second".
          05 QTEXT2     PIC X(30) VALUE "year to fraction(3)".
          05 QTEXT3     PIC X(30) VALUE "day to hour x".
          05 QLEN       PIC S9(9) COMP-5 VALUE 30.
          05 QUAL       PIC S9(9) COMP-5 VALUE 0.
          05 SQLC       PIC S9(9) COMP-5 VALUE 1.
          05 WARN       PIC S9(9) COMP-5 VALUE 7.
          05 SQLST      PIC X(5) VALUE SPACES.
       01 COB-SQLCA.
          05 CA-SQLCODE PIC S9(9) COMP-5.
          05 CA-MSGLEN  PIC S9(4) COMP-5.
          05 CA-MSG     PIC X(70).
          05 CA-ERRP    PIC X(8).
          05 CA-ERRD    PIC S9(9) COMP-5 OCCURS 6.
          05 CA-WARN    PIC X(8).
       PROCEDURE DIVISION.
      * Month, day and year to a day number and back.
           CALL "ECO_MDY" USING BY REFERENCE MM DD YY DN RC.
           IF RC NOT = 0 OR DN NOT = 36524
               DISPLAY "ECO_MDY " RC " " DN
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_JUL" USING BY REFERENCE DN M2 D2 Y2 RC.
           IF RC NOT = 0 OR M2 NOT = 12 OR D2 NOT = 31 OR Y2 NOT = 1999
               DISPLAY "ECO_JUL " RC " " M2 " " D2 " " Y2
               ADD 1 TO BAD
           END-IF.
      * A year no 2-byte short holds is refused, not wrapped to 2024.
           CALL "ECO_MDY" USING BY REFERENCE MM DD BIGYY DN RC.
           IF RC NOT = -1204
               DISPLAY "ECO_MDY big year " RC
               ADD 1 TO BAD
           END-IF.
           MOVE 36524 TO DN.
      * A picture into a 30-byte field and into a 5-byte field.
           CALL "ECO_FMT" USING BY REFERENCE DN PIC-TEXT PIC-LEN
               OUT30 LEN30 RC.
           IF RC NOT = 0 OR OUT30 NOT = "Dec 31, 1999"
               DISPLAY "ECO_FMT 30 " RC " [" OUT30 "]"
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_FMT" USING BY REFERENCE DN PIC-TEXT PIC-LEN
               OUT5 LEN5 RC.
           IF RC NOT = -22234 OR OUT5 NOT = "Dec 3"
               DISPLAY "ECO_FMT 5 " RC " [" OUT5 "]"
               ADD 1 TO BAD
           END-IF.
           MOVE ALL "?" TO OUT30.
           CALL "ECO_FMT" USING BY REFERENCE DN PIC-TEXT LONG-LEN
               OUT30 LEN30 RC.
           IF RC NOT = -22275 OR OUT30 NOT = ALL "?"
               DISPLAY "ECO_FMT 257 " RC " [" OUT30 "]"
               ADD 1 TO BAD
           END-IF.
      * Qualifier texts to words and back.
           CALL "ECO_IQU" USING BY REFERENCE IS-INTV QTEXT QLEN QUAL RC.
           IF RC NOT = 0 OR QUAL NOT = 2890
               DISPLAY "ECO_IQU " RC " " QUAL
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_SQU" USING BY REFERENCE IS-INTV QUAL OUT30 LEN30
               RC.
           IF RC NOT = 0 OR OUT30 NOT = "day(5) to second"
               DISPLAY "ECO_SQU " RC " [" OUT30 "]"
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_IQU" USING BY REFERENCE IS-DTIME QTEXT2 QLEN QUAL
               RC.
           IF RC NOT = 0 OR QUAL NOT = 4365
               DISPLAY "ECO_IQU dt " RC " " QUAL
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_IQU" USING BY REFERENCE IS-DTIME QTEXT3 QLEN QUAL
               RC.
           IF RC NOT = -1264 OR QUAL NOT = 4365
               DISPLAY "ECO_IQU tail " RC " " QUAL
               ADD 1 TO BAD
           END-IF.
      * The date under DBDATE into a 5-byte field: the status is -22234.
           CALL "ECO_DAT" USING BY REFERENCE DN OUT5 LEN5.
           CALL "ECO_SQC" USING BY REFERENCE COB-SQLCA SQLC WARN SQLST.
           IF SQLC NOT = -22234 OR CA-SQLCODE NOT = -22234
               OR WARN NOT = 0 OR CA-MSGLEN NOT = 0
               OR OUT5 NOT = "12/31"
               DISPLAY "ECO_SQC " SQLC " " CA-SQLCODE " " WARN " "
                   CA-MSGLEN " [" OUT5 "]"
               ADD 1 TO BAD
           END-IF.
           CALL "ECO_DAT" USING BY REFERENCE DN OUT30 LEN30.
           CALL "ECO_GST" USING BY REFERENCE COB-SQLCA.
           IF CA-SQLCODE NOT = 0 OR OUT30 NOT = "12/31/1999"
               DISPLAY "ECO_DAT " CA-SQLCODE " [" OUT30 "]"
               ADD 1 TO BAD
           END-IF.
           MOVE BAD TO RETURN-CODE.
           STOP RUN.
