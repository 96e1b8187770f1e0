/* Written by scripts/order-code.py with cmake/code-order.txt. The jump
   tables of the functions a typical run executes go first among the
   read-only data, next to the constants the order list places there, so
   the pages of that data a run touches lie together. Only where the
   sections sit changes. */
SECTIONS {
  .rodata : {
    *(.rodata._ZN5kelvo12BodyResolver4exprERNS_4ExprE)
    *(.rodata._ZN5kelvo12BodyResolver8childrenINS_4StmtEEEvRT_)
    *(.rodata._ZN5kelvo12_GLOBAL__N_15Lexer3runEv.constprop.0)
    *(.rodata._ZN5kelvo12_GLOBAL__N_17Renamer5blockERNS_5BlockE)
    *(.rodata._ZN5kelvo4StmtC2EOS0_)
    *(.rodata._ZN5kelvo6Interp4evalERKNS_4ExprE)
    *(.rodata._ZN5kelvo6Interp9exec_stmtERKNS_4StmtE)
    *(.rodata._ZN5kelvo6Parser6binaryEib)
    *(.rodata._ZN5kelvo6Parser7primaryEb)
    *(.rodata._ZN5kelvo7Checker10check_stmtERNS_4StmtE)
    *(.rodata._ZN5kelvo7Checker9expr_kindERNS_4ExprESt8optionalINS_4TypeEE)
    *(.rodata._ZN5kelvo7keywordESt17basic_string_viewIcSt11char_traitsIcEE)
    *(.rodata._ZNSt8__detail9__variant16_Variant_storageILb0EJN5kelvo4node6DefineENS3_6AssignENS3_8ExprStmtENS3_6ReturnENS3_2IfENS3_8ForRangeENS3_3ForENS3_4WithENS3_5BreakENS3_8ContinueEEE8_M_resetEv)
    *(.rodata._ZN5kelvo12_GLOBAL__N_19render_toINS_7TextBufEEEvRT_RKNS_5ValueEiRNS0_4PathE)
    *(.rodata._ZN5kelvo7Checker7resolveERKNS_8TypeExprENS_4SpanE)
    *(.rodata._ZN5kelvo6Interp10range_overERKNS_4node8ForRangeERKNS_5ValueE)
    *(.rodata._ZN5kelvo7Checker15check_for_rangeERNS_4node8ForRangeENS_4SpanE)
    *(.rodata._ZN5kelvo7Checker6methodERNS_4node10MethodCallENS_4SpanE)
    *(.rodata._ZN5kelvo6Interp8float_ofERKNS_4ExprERd)
    *(.rodata._ZN5kelvo6Interp17py_method_convertERKNS_5ValueEjRNS_4ArgsERKNS_8TypeExprEPS1_)
    *(.rodata._ZN5kelvo6Interp6int_ofERKNS_4ExprERl)
    *(.rodata._ZN5kelvo12_GLOBAL__N_112free_payloadENS_5Value3TagEPNS_3ObjE)
    *(.rodata._ZN5kelvo12BodyResolver12runs_no_codeERKNS_4ExprE)
    *(.rodata._ZN5kelvo6Interp11eval_binaryERKNS_4node6BinaryE)
    *(.rodata._ZN5kelvo12_GLOBAL__N_17resolveERKNS_8TypeExprE)
    *(.rodata._ZN5kelvo6Interp7compareERKNS_4node6BinaryERb)
    *(.rodata._ZNSt6vectorIN5kelvo4StmtESaIS1_EED2Ev)
    *(.rodata._ZN5kelvo3fmt5applyERKSt6vectorISt7variantIJNS0_3LitENS0_4VerbEEESaIS5_EEPKNS_5ValueEmRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)
    *(.rodata._ZN5kelvo7Checker12check_formatESt17basic_string_viewIcSt11char_traitsIcEES4_RKSt6vectorINS_4TypeESaIS6_EENS_4SpanE)
    *(.rodata._ZN5kelvo7Checker5fieldERNS_4node5FieldENS_4SpanE)
    *(.rodata._ZN5kelvo12_GLOBAL__N_15substENS_4TypeERA3_KS1_)
    *(.rodata._ZN5kelvo8eq_valueERKNS_5ValueES2_i)
    *(.rodata._ZN5kelvo12_GLOBAL__N_114lambda_assignsERKNS_5BlockEbRSt6vectorISt4pairIjbESaIS6_EE)
    *(.rodata._ZN5kelvo6Interp5binopENS_5BinOpERKNS_5ValueES4_)
    *(.rodata._ZN5kelvo12_GLOBAL__N_110each_childIZNS0_10Collection5drainEvEUlRKNS_5ValueEE_ZNS2_5drainEvEUlPNS_4CellEE0_EEvmT_T0_)
    *(.rodata._ZN5kelvo6Interp7convertERKNS_8TypeExprENS_5ValueE)
    *(.rodata._ZN5kelvo6cycles15collect_trackedEv)
  }
} INSERT BEFORE .gcc_except_table;
