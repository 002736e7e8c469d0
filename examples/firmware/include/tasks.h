/* The firmware's tasks and their compact exception index. Each task
   reports where it runs: the address its call to a probe returns to,
   which lies inside the task itself. */
#ifndef TASKS_H
#define TASKS_H

void *sensor_task(void);
void *control_task(void);
void *comms_task(void);
void *idle_task(void);

/* unwind_index.S: the index over the four tasks, with its end marker. */
extern const unsigned char unwind_index[];
/* The out-of-line compact entry of control_task and the FDE of
   comms_task, which the index points to. */
extern const unsigned char control_task_unwind[];
extern const unsigned char comms_task_fde[];
/* Set by the linker script: where the indexed code ends. */
extern const unsigned char indexed_code_end[];

#endif
