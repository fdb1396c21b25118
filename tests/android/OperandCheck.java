import java.io.File;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import org.jf.dexlib2.DexFileFactory;
import org.jf.dexlib2.Opcodes;
import org.jf.dexlib2.analysis.AnalysisException;
import org.jf.dexlib2.analysis.AnalyzedInstruction;
import org.jf.dexlib2.analysis.ClassPath;
import org.jf.dexlib2.analysis.ClassProvider;
import org.jf.dexlib2.analysis.DexClassProvider;
import org.jf.dexlib2.analysis.MethodAnalyzer;
import org.jf.dexlib2.analysis.RegisterType;
import org.jf.dexlib2.analysis.reflection.ReflectionClassDef;
import org.jf.dexlib2.dexbacked.DexBackedDexFile;
import org.jf.dexlib2.iface.ClassDef;
import org.jf.dexlib2.iface.Method;
import org.jf.dexlib2.iface.instruction.FiveRegisterInstruction;
import org.jf.dexlib2.iface.instruction.Instruction;
import org.jf.dexlib2.iface.instruction.OneRegisterInstruction;
import org.jf.dexlib2.iface.instruction.ReferenceInstruction;
import org.jf.dexlib2.iface.instruction.RegisterRangeInstruction;
import org.jf.dexlib2.iface.instruction.ThreeRegisterInstruction;
import org.jf.dexlib2.iface.instruction.TwoRegisterInstruction;
import org.jf.dexlib2.iface.reference.FieldReference;
import org.jf.dexlib2.iface.reference.MethodReference;

/**
 * What a phone's verifier refuses and the JVM route cannot see, checked on the dex itself with
 * dexlib2's register-type analysis: the registers an invoke passes against the method's
 * parameters (count, wide pairs, int/float/long/double/reference), the operands of arithmetic,
 * conversions, comparisons, field stores and returns, objects used before their <init>, and at
 * most 16 registers per method. Constants are untyped in Dalvik: a register set only by const
 * instructions passes as an int or a float (const-wide: a long or a double).
 *   java OperandCheck [--planted] FILE.dex...
 * With --planted, each method whose name starts with "planted" must be found at fault and every
 * other method clean.
 */
public class OperandCheck {
    enum Kind { INT, FLOAT, LONG, DOUBLE, REF }

    static final List<String> faults = new ArrayList<>();
    static AnalyzedInstruction at;
    static String where;

    public static void main(String[] args) throws Exception {
        boolean planted = args.length > 0 && args[0].equals("--planted");
        int methods = 0;
        int bad = 0;
        for (int i = planted ? 1 : 0; i < args.length; i++) {
            DexBackedDexFile dex = DexFileFactory.loadDexFile(new File(args[i]), Opcodes.forApi(23));
            List<ClassProvider> providers = new ArrayList<>();
            providers.add(new DexClassProvider(dex));
            // The JDK's classes and the Android fakes stand in for the phone's boot classes.
            providers.add(type -> {
                if (!type.startsWith("L")) return null;
                try {
                    String name = type.substring(1, type.length() - 1).replace('/', '.');
                    return new ReflectionClassDef(Class.forName(name, false, OperandCheck.class.getClassLoader()));
                } catch (ClassNotFoundException | LinkageError e) {
                    return null;
                }
            });
            ClassPath classPath = new ClassPath(providers, false, ClassPath.NOT_ART);
            for (ClassDef classDef : dex.getClasses()) {
                for (Method method : classDef.getMethods()) {
                    if (method.getImplementation() == null) continue;
                    methods++;
                    faults.clear();
                    where = classDef.getType() + "->" + method.getName();
                    check(classPath, method);
                    boolean expectFault = planted && method.getName().startsWith("planted");
                    for (String fault : faults) System.out.println((expectFault ? "found: " : "FAULT: ") + fault);
                    if (expectFault && faults.isEmpty()) {
                        System.out.println("MISSED: no fault found in " + where);
                        bad++;
                    } else if (!expectFault && !faults.isEmpty()) {
                        bad++;
                    }
                }
            }
        }
        System.out.println(methods + " methods checked, " + bad + " wrong");
        System.exit(bad == 0 && methods > 0 ? 0 : 1);
    }

    static void fault(String message) {
        int index = at == null ? -1 : at.getInstructionIndex();
        String text = at == null || at.getInstruction() == null ? "" : " (" + at.getInstruction().getOpcode().name + ")";
        faults.add(where + " #" + index + text + ": " + message);
    }

    static void check(ClassPath classPath, Method method) {
        at = null;
        int registers = method.getImplementation().getRegisterCount();
        if (registers > 16) fault(registers + " registers, more than 16");
        MethodAnalyzer analyzer;
        try {
            analyzer = new MethodAnalyzer(classPath, method, null, false);
        } catch (AnalysisException e) {
            fault("analysis failed: " + e.getMessage());
            return;
        }
        if (analyzer.getAnalysisException() != null) {
            fault("analysis failed: " + analyzer.getAnalysisException().getMessage());
            return;
        }
        Kind returnKind = kindOf(method.getReturnType());
        for (AnalyzedInstruction instruction : analyzer.getAnalyzedInstructions()) {
            at = instruction;
            checkInstruction(instruction.getInstruction(), returnKind);
        }
    }

    static Kind kindOf(CharSequence type) {
        switch (type.charAt(0)) {
            case 'Z': case 'B': case 'S': case 'C': case 'I': return Kind.INT;
            case 'F': return Kind.FLOAT;
            case 'J': return Kind.LONG;
            case 'D': return Kind.DOUBLE;
            case 'V': return null;
            default: return Kind.REF;
        }
    }

    static void checkInstruction(Instruction instruction, Kind returnKind) {
        String op = instruction.getOpcode().name;
        if (op.startsWith("invoke-")) {
            checkInvoke(instruction, op);
        } else if (op.equals("return") || op.equals("return-wide") || op.equals("return-object")) {
            if (returnKind != null) expect(((OneRegisterInstruction) instruction).getRegisterA(), returnKind, "return value");
        } else if (op.matches("[is]put(-wide|-boolean|-byte|-char|-short|-object)?")) {
            FieldReference field = (FieldReference) ((ReferenceInstruction) instruction).getReference();
            expect(((OneRegisterInstruction) instruction).getRegisterA(), kindOf(field.getType()), "value stored in " + field.getName());
            if (op.startsWith("i")) expect(((TwoRegisterInstruction) instruction).getRegisterB(), Kind.REF, "object of " + field.getName());
        } else if (op.matches("(neg|not)-(int|long|float|double)")) {
            expect(((TwoRegisterInstruction) instruction).getRegisterB(), kindNamed(op.substring(4)), "operand");
        } else if (op.matches("(int|long|float|double)-to-(int|long|float|double|byte|char|short)")) {
            expect(((TwoRegisterInstruction) instruction).getRegisterB(), kindNamed(op.substring(0, op.indexOf('-'))), "value converted");
        } else if (op.matches("cmp[lg]?-(float|double|long)")) {
            Kind kind = kindNamed(op.substring(op.indexOf('-') + 1));
            ThreeRegisterInstruction three = (ThreeRegisterInstruction) instruction;
            expect(three.getRegisterB(), kind, "first operand");
            expect(three.getRegisterC(), kind, "second operand");
        } else if (op.matches("(add|sub|mul|div|rem|and|or|xor|shl|shr|ushr)-(int|long|float|double)(/2addr)?")) {
            String type = op.replaceAll(".*-(int|long|float|double).*", "$1");
            Kind kind = kindNamed(type);
            boolean shift = op.startsWith("sh") || op.startsWith("ushr");
            if (op.endsWith("/2addr")) {
                TwoRegisterInstruction two = (TwoRegisterInstruction) instruction;
                expect(two.getRegisterA(), kind, "first operand");
                expect(two.getRegisterB(), shift ? Kind.INT : kind, "second operand");
            } else {
                ThreeRegisterInstruction three = (ThreeRegisterInstruction) instruction;
                expect(three.getRegisterB(), kind, "first operand");
                expect(three.getRegisterC(), shift ? Kind.INT : kind, "second operand");
            }
        } else if (op.matches("(add|rsub|mul|div|rem|and|or|xor|shl|shr|ushr)-int/lit(8|16)")) {
            expect(((TwoRegisterInstruction) instruction).getRegisterB(), Kind.INT, "operand");
        }
    }

    static Kind kindNamed(String name) {
        return Kind.valueOf(name.toUpperCase());
    }

    static void checkInvoke(Instruction instruction, String op) {
        MethodReference target = (MethodReference) ((ReferenceInstruction) instruction).getReference();
        List<Integer> registers = new ArrayList<>();
        if (instruction instanceof FiveRegisterInstruction) {
            FiveRegisterInstruction five = (FiveRegisterInstruction) instruction;
            int[] all = {five.getRegisterC(), five.getRegisterD(), five.getRegisterE(), five.getRegisterF(), five.getRegisterG()};
            for (int i = 0; i < five.getRegisterCount(); i++) registers.add(all[i]);
        } else {
            RegisterRangeInstruction range = (RegisterRangeInstruction) instruction;
            for (int i = 0; i < range.getRegisterCount(); i++) registers.add(range.getStartRegister() + i);
        }
        List<Kind> expected = new ArrayList<>();
        if (!op.startsWith("invoke-static")) expected.add(Kind.REF);
        for (CharSequence type : target.getParameterTypes()) expected.add(kindOf(type));
        int needed = 0;
        for (Kind kind : expected) needed += wide(kind) ? 2 : 1;
        String name = target.getDefiningClass() + "->" + target.getName();
        if (registers.size() != needed) {
            fault("passes " + registers.size() + " registers to " + name + target.getParameterTypes()
                  + ", which takes " + needed);
            return;
        }
        int slot = 0;
        for (int i = 0; i < expected.size(); i++) {
            int register = registers.get(slot);
            boolean receiver = i == 0 && !op.startsWith("invoke-static");
            if (wide(expected.get(i)) && registers.get(slot + 1) != register + 1) {
                fault("argument " + i + " of " + name + " is wide, but v" + register + " and v"
                      + registers.get(slot + 1) + " are no pair");
            } else if (receiver && target.getName().equals("<init>") && op.startsWith("invoke-direct")) {
                byte category = at.getPreInstructionRegisterType(register).category;
                if (category != RegisterType.UNINIT_REF && category != RegisterType.UNINIT_THIS)
                    fault(name + " on v" + register + ", which is no new object");
            } else {
                expect(register, expected.get(i), "argument " + i + " of " + name);
            }
            slot += wide(expected.get(i)) ? 2 : 1;
        }
    }

    static boolean wide(Kind kind) {
        return kind == Kind.LONG || kind == Kind.DOUBLE;
    }

    static boolean narrowInt(byte c) {
        return c == RegisterType.NULL || c == RegisterType.ONE || c == RegisterType.BOOLEAN
                || c == RegisterType.BYTE || c == RegisterType.POS_BYTE || c == RegisterType.SHORT
                || c == RegisterType.POS_SHORT || c == RegisterType.CHAR || c == RegisterType.INTEGER;
    }

    /** Register `register` holds a value of `kind` before the current instruction. */
    static void expect(int register, Kind kind, String what) {
        RegisterType type = at.getPreInstructionRegisterType(register);
        byte c = type.category;
        String seen = RegisterType.CATEGORY_NAMES[c];
        if (c == RegisterType.UNINIT_REF || c == RegisterType.UNINIT_THIS) {
            fault(what + ": v" + register + " is an object used before its <init>");
            return;
        }
        boolean ok;
        switch (kind) {
            case REF: ok = c == RegisterType.REFERENCE || c == RegisterType.NULL; break;
            case INT: ok = narrowInt(c); break;
            case FLOAT: ok = c == RegisterType.FLOAT || (narrowInt(c) && setOnlyByConstants(register, false)); break;
            default: {
                byte lo = kind == Kind.LONG ? RegisterType.LONG_LO : RegisterType.DOUBLE_LO;
                byte other = kind == Kind.LONG ? RegisterType.DOUBLE_LO : RegisterType.LONG_LO;
                byte hi = at.getPreInstructionRegisterType(register + 1).category;
                ok = (c == lo || (c == other && setOnlyByConstants(register, true)))
                        && (hi == lo + 1 || hi == other + 1);
                if (!ok) seen += "/" + RegisterType.CATEGORY_NAMES[hi];
            }
        }
        if (!ok) fault(what + " must be " + kind.name().toLowerCase() + ", v" + register + " holds " + seen);
    }

    /** Every definition of `register` that reaches the current instruction is a constant. */
    static boolean setOnlyByConstants(int register, boolean wide) {
        Set<AnalyzedInstruction> seen = new HashSet<>();
        List<AnalyzedInstruction> todo = new ArrayList<>(at.getPredecessors());
        while (!todo.isEmpty()) {
            AnalyzedInstruction p = todo.remove(todo.size() - 1);
            if (!seen.add(p)) continue;
            if (p.getInstructionIndex() < 0 || p.getInstruction() == null) return false;
            if (p.setsRegister(register)) {
                String op = p.getInstruction().getOpcode().name;
                if (!(wide ? op.startsWith("const-wide") : op.matches("const(/4|/16|/high16)?"))) return false;
                continue;
            }
            todo.addAll(p.getPredecessors());
        }
        return true;
    }
}
