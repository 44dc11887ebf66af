      * Runs SQL through the by-reference entries: connects, creates
      * a table, inserts rows from a packed and a PIC X item, fetches
      * them back through a prepared statement and a cursor, and
      * DISPLAYs each row and the final status. The return code is 1
      * after a failed step.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBSQL.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 KIND-NAMED    PIC S9(9) COMP-5 VALUE 0.
       01 KIND-CURRENT  PIC S9(9) COMP-5 VALUE 3.
       01 ZERO-WORD     PIC S9(9) COMP-5 VALUE 0.
       01 FETCH-NEXT    PIC S9(9) COMP-5 VALUE 1.
       01 TARGET        PIC X(30) VALUE "cobdb@srv1".
       01 TARGET-LEN    PIC S9(9) COMP-5 VALUE 30.
       01 CONN-NAME     PIC X(12) VALUE "cobconn".
       01 CONN-LEN      PIC S9(9) COMP-5 VALUE 12.
       01 NO-TEXT       PIC X(8) VALUE SPACES.
       01 NO-TEXT-LEN   PIC S9(9) COMP-5 VALUE 8.
       01 NO-USER       PIC X(8) VALUE SPACES.
       01 NO-USER-LEN   PIC S9(9) COMP-5 VALUE 8.
       01 OPEN-KIND     PIC S9(9) COMP-5 VALUE 0.
       01 FETCH-POS     PIC S9(9) COMP-5 VALUE 0.
       01 FETCH-THIRD   PIC S9(9) COMP-5 VALUE 0.
       01 CUR-LEN       PIC S9(9) COMP-5 VALUE 20.
       01 SQL-TEXT      PIC X(80).
       01 SQL-LEN       PIC S9(9) COMP-5 VALUE 80.
       01 STMT-NAME     PIC X(20) VALUE "sel".
       01 CUR-NAME      PIC X(20) VALUE "cur".
       01 NAME-LEN      PIC S9(9) COMP-5 VALUE 20.
       01 N-IN          PIC S9(9) COMP-5.
       01 N-OUT         PIC S9(9) COMP-5.
      * item codes: 207 packed with sign, 233 blank-padded characters,
      * 101 a 2-byte indicator; the packed size is (4 * 256) + 2
       01 T-PACKED      PIC S9(9) COMP-5 VALUE 207.
       01 T-CHAR        PIC S9(9) COMP-5 VALUE 233.
       01 T-SHORT       PIC S9(9) COMP-5 VALUE 101.
       01 SZ-AMOUNT     PIC S9(9) COMP-5 VALUE 1026.
       01 SZ-NAME       PIC S9(9) COMP-5 VALUE 10.
       01 SZ-IND        PIC S9(9) COMP-5 VALUE 2.
       01 AMOUNT        PIC S9(5)V99 COMP-3.
       01 ITEM-NAME     PIC X(10).
       01 ITEM-IND      PIC S9(4) COMP-5.
       01 AMOUNT-OUT    PIC -(5)9.99.
       01 IND-OUT       PIC -9.
       01 STEP-NAME          PIC X(12).
       01 ROWS-SEEN     PIC 9(4) VALUE 0.
       01 COB-SQLCA.
          05 CA-CODE    PIC S9(9) COMP-5.
          05 CA-MLEN    PIC S9(4) COMP-5.
          05 CA-MSG     PIC X(70).
          05 CA-ERRP    PIC X(8).
          05 CA-ERRD    PIC S9(9) COMP-5 OCCURS 6.
          05 CA-WARN    PIC X(8).
       01 SQL-CODE      PIC S9(9) COMP-5.
       01 SQL-WARN      PIC S9(9) COMP-5.
       01 SQL-STATE     PIC X(5).
       01 CODE-OUT      PIC -(9)9.
       PROCEDURE DIVISION.
       MAIN.
           MOVE "connect" TO STEP-NAME.
           CALL "ECO_CONN" USING BY REFERENCE KIND-NAMED TARGET
               CONN-NAME NO-USER NO-TEXT ZERO-WORD TARGET-LEN CONN-LEN
               NO-USER-LEN NO-TEXT-LEN.
           PERFORM CHECK.

           MOVE "create" TO STEP-NAME.
           MOVE SPACES TO SQL-TEXT.
           STRING "create table items "
               "(amount decimal(7,2), name char(10))"
               DELIMITED BY SIZE INTO SQL-TEXT.
           MOVE 0 TO N-IN.
           CALL "ECO_STM" USING BY REFERENCE SQL-TEXT N-IN SQL-LEN.
           PERFORM CHECK.

           MOVE "insert" TO STEP-NAME.
           MOVE "insert into items values (?, ?)" TO SQL-TEXT.
           MOVE -123.45 TO AMOUNT.
           MOVE "bolt" TO ITEM-NAME.
           PERFORM INSERT-ROW.
           MOVE 42.5 TO AMOUNT.
           MOVE "nut" TO ITEM-NAME.
           PERFORM INSERT-ROW.
           MOVE 99999.99 TO AMOUNT.
           MOVE "washer" TO ITEM-NAME.
           PERFORM INSERT-ROW.

           MOVE "prepare" TO STEP-NAME.
           MOVE SPACES TO SQL-TEXT.
           STRING "select amount, name from items "
               "order by amount"
               DELIMITED BY SIZE INTO SQL-TEXT.
           CALL "ECO_PRE" USING BY REFERENCE STMT-NAME SQL-TEXT
               NAME-LEN SQL-LEN.
           PERFORM CHECK.
           MOVE "declare" TO STEP-NAME.
           CALL "ECO_DYN" USING BY REFERENCE CUR-NAME STMT-NAME
               ZERO-WORD CUR-LEN NAME-LEN.
           PERFORM CHECK.
           MOVE "open" TO STEP-NAME.
           MOVE 0 TO N-IN.
           CALL "ECO_COPN" USING BY REFERENCE CUR-NAME N-IN NO-TEXT
               OPEN-KIND CUR-LEN NO-TEXT-LEN ZERO-WORD.
           PERFORM CHECK.

           MOVE "fetch" TO STEP-NAME.
           PERFORM FETCH-ROW UNTIL SQL-CODE NOT = 0.
           IF SQL-CODE NOT = 100
               PERFORM CHECK
           END-IF.

           MOVE "close" TO STEP-NAME.
           CALL "ECO_CLS" USING BY REFERENCE CUR-NAME NAME-LEN.
           PERFORM CHECK.
           MOVE "free" TO STEP-NAME.
           CALL "ECO_FRE" USING BY REFERENCE CUR-NAME NAME-LEN.
           PERFORM CHECK.
           CALL "ECO_FRE" USING BY REFERENCE STMT-NAME NAME-LEN.
           PERFORM CHECK.
           MOVE "disconnect" TO STEP-NAME.
           CALL "ECO_DCON" USING BY REFERENCE KIND-CURRENT NO-TEXT
               NO-TEXT-LEN.
           PERFORM CHECK.
           DISPLAY "ROWS " ROWS-SEEN.
           DISPLAY "STATE " SQL-STATE.
      * The entries return nothing, so what a CALL left in RETURN-CODE
      * is not a status.
           MOVE 0 TO RETURN-CODE.
           STOP RUN.

       INSERT-ROW.
           MOVE 0 TO ITEM-IND.
           MOVE 2 TO N-IN.
           CALL "ECO_IC" USING BY REFERENCE N-IN.
           CALL "ECO_BIC" USING BY REFERENCE T-PACKED AMOUNT SZ-AMOUNT.
           CALL "ECO_IBC" USING BY REFERENCE T-CHAR ITEM-NAME SZ-NAME
               T-SHORT ITEM-IND SZ-IND.
           CALL "ECO_STM" USING BY REFERENCE SQL-TEXT N-IN SQL-LEN.
           PERFORM CHECK.

       FETCH-ROW.
           MOVE 2 TO N-OUT.
           MOVE 0 TO N-IN.
           MOVE ZERO TO AMOUNT.
           MOVE ALL "#" TO ITEM-NAME.
           CALL "ECO_OC" USING BY REFERENCE N-OUT.
           CALL "ECO_BOC" USING BY REFERENCE T-PACKED AMOUNT SZ-AMOUNT.
           CALL "ECO_OBC" USING BY REFERENCE T-CHAR ITEM-NAME SZ-NAME
               T-SHORT ITEM-IND SZ-IND.
           CALL "ECO_NF" USING BY REFERENCE CUR-NAME N-OUT N-IN
               FETCH-NEXT FETCH-POS FETCH-THIRD NO-TEXT CUR-LEN
               NO-TEXT-LEN.
           CALL "ECO_SQC" USING BY REFERENCE COB-SQLCA SQL-CODE
               SQL-WARN SQL-STATE.
           IF SQL-CODE = 0
               ADD 1 TO ROWS-SEEN
               MOVE AMOUNT TO AMOUNT-OUT
               MOVE ITEM-IND TO IND-OUT
               DISPLAY "ROW " AMOUNT-OUT " [" ITEM-NAME "] " IND-OUT
           END-IF.

       CHECK.
           CALL "ECO_SQC" USING BY REFERENCE COB-SQLCA SQL-CODE
               SQL-WARN SQL-STATE.
           IF SQL-CODE NOT = 0 OR CA-CODE NOT = SQL-CODE
               MOVE SQL-CODE TO CODE-OUT
               DISPLAY "FAILED " STEP-NAME " " CODE-OUT " "
                   CA-MSG(1:CA-MLEN)
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF.
